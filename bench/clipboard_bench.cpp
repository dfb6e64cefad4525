// Clipboard measurements on the real X server (run by bench/clipboard.sh):
//   clipboard-bench snapshot-restore
//       times a snapshot (not strict) of whatever owns CLIPBOARD and the
//       restore that makes this program its owner; prints
//       "snapshot_ms N restore_ms N bytes N", then serves the restored
//       clipboard until standard input closes
//   clipboard-bench copy RUNS
//       times RUNS copy-fallback reads of the foreground window's selection;
//       prints the median, fastest and slowest in milliseconds
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "os/clipboard.h"
#include "os/clock.h"
#include "os/foreground.h"
#include "os/input.h"
#include "selection/copy_fallback.h"

namespace {

using namespace corvanth;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(std::string_view code, std::string_view message) { std::cerr << code << ": " << message << "\n"; }

int snapshot_restore() {
  auto& clipboard = os::system_clipboard();
  auto& clock = os::steady_clock();
  std::lock_guard lock(selection::CLIPBOARD_LOCK);
  auto start = Clock::now();
  auto snapshot = selection::snapshot_clipboard(clipboard, clock, false);
  const double snapshot_ms = ms_since(start);
  if (!std::holds_alternative<selection::ClipboardSnapshot>(snapshot)) return 1;
  const auto& saved = std::get<selection::ClipboardSnapshot>(snapshot);
  std::size_t bytes = 0;
  for (const auto& e : saved.entries) bytes += e.data.size();
  start = Clock::now();
  const bool restored = selection::restore_clipboard(clipboard, clock, saved);
  const double restore_ms = ms_since(start);
  if (!restored) return 1;
  std::printf("snapshot_ms %.1f restore_ms %.1f bytes %zu\n", snapshot_ms, restore_ms, bytes);
  std::fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

int copy(int runs) {
  std::vector<double> times;
  const auto window = os::system_desktop().foreground().window;
  const std::uint32_t process = os::system_desktop().window_process(window);
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const auto result = selection::copy_fallback(
        {os::system_clipboard(), os::system_keyboard(), os::steady_clock(), report}, {process, false});
    times.push_back(ms_since(start));
    if (!std::holds_alternative<std::string>(result)) {
      std::fprintf(stderr, "run %d read no text\n", i);
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("copy_ms median %.1f fastest %.1f slowest %.1f runs %d\n", times[times.size() / 2], times.front(),
              times.back(), runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "snapshot-restore") return snapshot_restore();
  if (command == "copy" && argc == 3) return copy(std::stoi(argv[2]));
  std::fprintf(stderr, "usage: clipboard-bench snapshot-restore | copy RUNS\n");
  return 2;
}
