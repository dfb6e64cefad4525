// Clipboard measurements on the real X server (run by bench/clipboard.sh):
//   clipboard-bench snapshot-restore
//       times a snapshot (not strict) of whatever owns CLIPBOARD and the
//       restore that makes this program its owner; prints
//       "snapshot_ms N restore_ms N bytes N", then serves the restored
//       clipboard until standard input closes
//   clipboard-bench copy RUNS
//       times RUNS copy-fallback reads of the foreground window's selection;
//       prints the median, fastest and slowest in milliseconds
//   clipboard-bench snapshot ROUNDS
//       times ROUNDS snapshots (not strict) of whatever owns CLIPBOARD,
//       printing "snapshot_ms N bytes N" for each; the owner keeps it
//   clipboard-bench quiet RUNS
//       starts the desktop's services (PRIMARY's watch among them), prints
//       "ready" and waits for a line on standard input; then times RUNS
//       reads of the foreground window's selection each way: through the
//       accessibility tree, from PRIMARY, and by the copy fallback; prints
//       the medians in milliseconds and the characters read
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
#include "os/primary_selection.h"
#include "os/services.h"
#include "selection/accessible_read.h"
#include "selection/copy_fallback.h"
#include "selection/quiet_readers.h"

namespace {

using namespace corvanth;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(std::string_view code, std::string_view message) { std::cerr << code << ": " << message << "\n"; }

// The snapshot alone, ROUNDS times (the owner keeps the clipboard).
int snapshot_only(int rounds) {
  auto& clipboard = os::system_clipboard();
  auto& clock = os::steady_clock();
  std::lock_guard lock(selection::CLIPBOARD_LOCK);
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    auto snapshot = selection::snapshot_clipboard(clipboard, clock, false);
    const double elapsed = ms_since(start);
    if (!std::holds_alternative<selection::ClipboardSnapshot>(snapshot)) return 1;
    std::size_t bytes = 0;
    for (const auto& e : std::get<selection::ClipboardSnapshot>(snapshot).entries) bytes += e.data.size();
    std::printf("snapshot_ms %.1f bytes %zu\n", elapsed, bytes);
    std::fflush(stdout);
  }
  return 0;
}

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

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

int quiet(int runs) {
  runs = std::max(runs, 2);  // the first read and at least one later
  const os::Services services = os::system_services();
  std::printf("ready\n");
  std::fflush(stdout);
  std::string go;
  std::getline(std::cin, go);
  const auto window = services.desktop.foreground().window;
  const std::uint32_t process = services.desktop.window_process(window);
  selection::QuietReaders readers(services.accessibility, services.edit_controls, services.clock,
                                  &os::system_primary_selection());
  std::vector<double> tree, primary, copied;
  std::size_t tree_chars = 0, primary_chars = 0, copied_chars = 0;
  const auto count = [](const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    const auto a = readers.uia_selected_text();
    tree.push_back(ms_since(start));
    tree_chars = a.kind == selection::ReadAnswer::Kind::Found ? count(a.text) : 0;
    start = Clock::now();
    const auto p = readers.primary_selection(window, true);
    primary.push_back(ms_since(start));
    primary_chars = p.kind == selection::ReadAnswer::Kind::Found ? count(p.text) : 0;
  }
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const auto result =
        selection::copy_fallback({services.clipboard, services.keyboard, services.clock, report}, {process, false});
    copied.push_back(ms_since(start));
    copied_chars = std::holds_alternative<std::string>(result) ? count(std::get<std::string>(result)) : 0;
  }
  // The first read from PRIMARY is the first from its owner's client, which
  // has the clipboard set aside around it (a client that takes nothing then
  // is not watched again): it is told apart.
  std::printf("accessibility_ms %.1f chars %zu\nprimary_ms %.2f (first %.2f, later median %.2f) chars %zu\n"
              "copy_ms %.1f chars %zu\nruns %d\n",
              median(tree), tree_chars, median(primary), primary.front(),
              median(std::vector<double>(primary.begin() + 1, primary.end())), primary_chars, median(copied),
              copied_chars, runs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "snapshot-restore") return snapshot_restore();
  if (command == "copy" && argc == 3) return copy(std::stoi(argv[2]));
  if (command == "snapshot" && argc == 3) return snapshot_only(std::stoi(argv[2]));
  if (command == "quiet" && argc == 3) return quiet(std::stoi(argv[2]));
  std::fprintf(stderr, "usage: clipboard-bench snapshot-restore | snapshot ROUNDS | copy RUNS | quiet RUNS\n");
  return 2;
}
