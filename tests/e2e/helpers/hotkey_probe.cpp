// Drives the desktop's hotkey service as the program does, from commands on
// standard input, one per line:
//   register NAME SHORTCUT   ("Ctrl+Alt+S", or "Esc")  -> "registered NAME", "taken NAME" or "failed NAME: why"
//   unregister NAME                                    -> "unregistered NAME"
// Every report of a registered chord prints "pressed NAME" or "released
// NAME", from the service's own thread. Prints "ready" first; ends when
// standard input closes.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "live_shortcuts/live_shortcuts.h"
#include "os/hotkeys.h"

namespace {

std::mutex out_lock;

void say(const std::string& line) {
  std::lock_guard lock(out_lock);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  using namespace corvanth;
  os::Hotkeys& hotkeys = os::system_hotkeys();
  hotkeys.on_event([](const os::HotkeyEvent& event) {
    say(std::string(event.state == os::KeyState::Pressed ? "pressed " : "released ") + event.name);
  });
  say("ready");
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, name, text;
    words >> command >> name >> text;
    if (command == "register") {
      std::optional<os::Chord> chord;
      if (text == "Esc") chord = os::Chord{os::kEscapeKey};
      else if (auto shortcut = parse_shortcut(text)) chord = hotkey_chord(*shortcut);
      if (!chord) {
        say("failed " + name + ": not a shortcut");
        continue;
      }
      auto refused = hotkeys.register_hotkey(name, *chord);
      if (!refused) say("registered " + name);
      else if (refused->why == os::Refused::Why::Taken) say("taken " + name);
      else say("failed " + name + ": " + refused->detail);
    } else if (command == "unregister") {
      hotkeys.unregister_hotkey(name);
      say("unregistered " + name);
    }
  }
  return 0;
}
