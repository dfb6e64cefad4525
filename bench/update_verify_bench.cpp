// How long checking the signature of a 100 MiB update takes (prehashed, ED),
// beside `minisign -V` on the same file in the same run, the two taking
// turns at going first. The key and the signature are made by minisign
// itself; our check reads the file through the same held-file service the
// updater uses. minisign is started as a program starts it, without a shell
// between (whose own start would count against the floor).
//
// Usage: build/bench/update-verify-bench [MiB] [runs]
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/signatures.h"
#include "support/base64.h"
#include "updates/minisign.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `argv` (found on PATH, output to /dev/null) and waits: true when it
// ended with 0.
bool run_quietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 100;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  char folder[] = "/tmp/corvanth-verify-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string dir = folder, file = dir + "/update", pub = dir + "/key.pub", key = dir + "/key";
  {
    std::ofstream out(file, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (long i = 0; i < mib; ++i) {
      for (std::size_t j = 0; j < piece.size(); j += 64) piece[j] = static_cast<char>(i + j);
      out << piece;
    }
  }
  if (std::system(("minisign -G -W -f -p " + pub + " -s " + key + " </dev/null >/dev/null").c_str()) != 0 ||
      std::system(("minisign -S -s " + key + " -m " + file + " -t version:1.0.8 </dev/null >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "minisign is needed (scripts/install-deps)\n");
    return 1;
  }
  auto public_key = corvanth::read_public_key(corvanth::base64_encode(read_all(pub)));
  auto signature = corvanth::read_signature(corvanth::base64_encode(read_all(file + ".minisig")));
  if (!std::holds_alternative<corvanth::MinisignKey>(public_key) ||
      !std::holds_alternative<corvanth::MinisignSignature>(signature))
    return 1;

  std::vector<double> ours, tool;
  const auto check_ours = [&]() -> bool {
    const auto start = Clock::now();
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    off_t offset = 0;
    auto failure = corvanth::verify_minisign(
        corvanth::os::system_signatures(), std::get<corvanth::MinisignKey>(public_key),
        std::get<corvanth::MinisignSignature>(signature), [&](char* buffer, std::size_t size) -> std::optional<std::size_t> {
          const ssize_t got = pread(fd, buffer, size, offset);
          if (got < 0) return std::nullopt;
          offset += got;
          return static_cast<std::size_t>(got);
        });
    close(fd);
    ours.push_back(ms_since(start));
    if (failure) std::fprintf(stderr, "our check refused it: %s\n", failure->text.c_str());
    return !failure;
  };
  const auto check_tool = [&]() -> bool {
    const auto start = Clock::now();
    const bool passed = run_quietly({"minisign", "-Vq", "-m", file, "-p", pub});
    tool.push_back(ms_since(start));
    return passed;
  };
  for (int run = 0; run < runs; ++run) {
    const bool passed = run % 2 == 0 ? check_ours() && check_tool() : check_tool() && check_ours();
    if (!passed) return 1;
  }
  std::printf("update signature check, %ld MiB, median of %d: ours %.1f ms, minisign -V %.1f ms, ratio %.2f\n", mib, runs,
              median(ours), median(tool), median(ours) / median(tool));
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
