// Drives the selection module against the real X server for the e2e lane:
//   clipboard-probe read-selection [gesture|explicit] [wait]
//       reads the selection of the foreground window as a read by shortcut
//       (explicit) or after a mouse gesture; prints one JSON line. With
//       wait, the desktop's services start first (PRIMARY's watch among
//       them), "ready" is printed, and the read waits for a line on
//       standard input; every later line "go" reads again, with the same
//       services, and prints its answer
//   clipboard-probe strict-snapshot
//       sets the clipboard aside as a read by copying does; prints the
//       problem or the number of targets saved, and the milliseconds taken
//   clipboard-probe snapshot-restore
//       sets the clipboard aside (not strict) and puts it back; prints the
//       saved targets and the protocol targets named as one JSON line
// Both then keep serving what they put back until standard input closes,
// since on X11 the clipboard lives in its owner.
//   clipboard-probe read-prefix MAX
//       reads the start of CLIPBOARD's text as the copy path does: prints
//       the raw prefix (hex), whether the data went on, the text cut on a
//       character, and the milliseconds taken
//   clipboard-probe soak COUNT FAULT_APP
//       the "nothing lost" soak: see soak.cpp
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <nlohmann/json.hpp>

#include "os/clipboard.h"
#include "os/clock.h"
#include "os/foreground.h"
#include "os/input.h"
#include "selection/copy_fallback.h"
#include "selection/selection.h"
#include "selection/services.h"
#include "soak.h"

namespace {

using namespace corvanth;

void wait_for_stdin_close() {
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
}

int read_selection_command(bool explicit_read, bool wait) {
  const auto services = selection::selection_services(os::system_services());
  if (wait) {
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);
  }
  const auto read = [&] {
    const auto result = selection::read_selection(services, true, explicit_read, false);
    nlohmann::json out;
    if (const auto* problem = std::get_if<selection::CaptureProblem>(&result)) {
      out["problem"] = static_cast<int>(*problem);
    } else {
      const auto& s = std::get<selection::Selection>(result);
      const auto fg = selection::foreground_window(os::system_desktop());
      out = {{"text", s.text},     {"app", s.app},         {"title", s.title},     {"window", s.window},
             {"editable", to_byte(s.editable)}, {"class", fg.class_name}, {"console", fg.console}, {"quiet", s.quiet},
             {"password_manager", s.password_manager}};
    }
    std::cout << out.dump() << std::endl;
  };
  read();
  if (!wait) {
    wait_for_stdin_close();
    return 0;
  }
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "go") read();
  }
  return 0;
}

int strict_snapshot_command() {
  auto& clipboard = os::system_clipboard();
  auto& clock = os::steady_clock();
  std::lock_guard lock(selection::CLIPBOARD_LOCK);
  const auto start = std::chrono::steady_clock::now();
  auto snapshot = selection::snapshot_clipboard(clipboard, clock, true);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  nlohmann::json out{{"ms", ms.count()}};
  if (const auto* problem = std::get_if<selection::CaptureProblem>(&snapshot)) {
    out["problem"] = static_cast<int>(*problem);
  } else {
    out["saved"] = std::get<selection::ClipboardSnapshot>(snapshot).entries.size();
  }
  std::cout << out.dump() << std::endl;
  return 0;
}

int snapshot_restore_command() {
  auto& clipboard = os::system_clipboard();
  auto& clock = os::steady_clock();
  std::lock_guard lock(selection::CLIPBOARD_LOCK);
  auto snapshot = selection::snapshot_clipboard(clipboard, clock, false);
  nlohmann::json out;
  if (const auto* problem = std::get_if<selection::CaptureProblem>(&snapshot)) {
    out["problem"] = static_cast<int>(*problem);
  } else {
    const auto& saved = std::get<selection::ClipboardSnapshot>(snapshot);
    auto names = nlohmann::json::array();
    const auto offered = clipboard.formats();  // still the owner's, before the restore
    for (const auto& entry : saved.entries) {
      for (const auto& [format, name] : offered) {
        if (format == entry.format) {
          names.push_back({{"target", name}, {"bytes", entry.data.size()}});
          break;
        }
      }
    }
    out["saved"] = names;
    auto named = nlohmann::json::array();
    for (const auto format : saved.protocol) {
      for (const auto& [offered_format, name] : offered) {
        if (offered_format == format) {
          named.push_back(name);
          break;
        }
      }
    }
    out["named"] = named;
    out["restored"] = selection::restore_clipboard(clipboard, clock, saved);
  }
  std::cout << out.dump() << std::endl;
  wait_for_stdin_close();
  return 0;
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

int read_prefix_command(std::size_t max) {
  auto& clipboard = os::system_clipboard();
  auto& clock = os::steady_clock();
  std::lock_guard lock(selection::CLIPBOARD_LOCK);
  if (!selection::open_clipboard(clipboard, clock)) return 1;
  const auto start = std::chrono::steady_clock::now();
  const auto read = clipboard.read_prefix(clipboard.text_format(), max);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // A second read at once: an owner whose transfer was left early still answers.
  const auto text = selection::read_copied_text(clipboard, max);
  clipboard.close();
  nlohmann::json out{{"outcome", static_cast<int>(read.outcome)},
                     {"longer", read.longer},
                     {"hex", hex(read.bytes)},
                     {"ms", ms.count()}};
  if (text) out["text"] = *text;
  std::cout << out.dump() << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "read-selection") {
    return read_selection_command(!(argc > 2 && std::string(argv[2]) == "gesture"),
                                  argc > 3 && std::string(argv[3]) == "wait");
  }
  if (command == "strict-snapshot") return strict_snapshot_command();
  if (command == "snapshot-restore") return snapshot_restore_command();
  if (command == "read-prefix" && argc == 3) return read_prefix_command(std::stoul(argv[2]));
  if (command == "soak" && argc == 4) return corvanth::soak::run(std::stoi(argv[2]), argv[3]);
  if (command == "user-copy" && argc == 3) return corvanth::soak::user_copy(argv[2]);
  std::cerr << "usage: clipboard-probe read-selection [gesture|explicit] [wait] | strict-snapshot | snapshot-restore | read-prefix MAX | soak COUNT FAULT_APP | user-copy FAULT_APP\n";
  return 2;
}
