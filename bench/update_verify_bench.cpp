// How long checking the signature of a 100 MiB update takes (prehashed, ED),
// beside `minisign -V` on the same file in the same run. The key and the
// signature are made by minisign itself; our check reads the file through
// the same held-file service the updater uses.
//
// Usage: build/bench/update-verify-bench [MiB] [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

#include <fcntl.h>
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
  for (int run = 0; run < runs; ++run) {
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
    if (failure) {
      std::fprintf(stderr, "our check refused it: %s\n", failure->text.c_str());
      return 1;
    }
    const auto tool_start = Clock::now();
    if (std::system(("minisign -Vq -m " + file + " -p " + pub).c_str()) != 0) return 1;
    tool.push_back(ms_since(tool_start));
  }
  std::printf("update signature check, %ld MiB, median of %d: ours %.1f ms, minisign -V %.1f ms, ratio %.2f\n", mib, runs,
              median(ours), median(tool), median(ours) / median(tool));
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
