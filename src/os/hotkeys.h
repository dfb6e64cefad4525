#pragma once
// System-wide hotkeys. A feature registers a key chord under a name of its
// own ("read", "ask", "grab") and hears that name when the chord is pressed
// anywhere on the desktop; it never sees how the desktop delivers it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanth::os {

// A key with its modifiers. The key is a Windows virtual-key code (see
// input.h); each backend maps it to its own key codes.
struct Chord {
  std::uint16_t key = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool operator==(const Chord&) const = default;
};

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;

  // Where presses go: called with the registered name, on a thread of the
  // backend's own (never the caller's); the handler must hand slow work on.
  // Set once, before the first registration.
  virtual void on_pressed(std::function<void(std::string_view name)> handler) = 0;

  // Registers `chord` under `name`, replacing what that name held. Answers
  // why the desktop refused it (another program holds the chord), or nothing.
  virtual std::optional<std::string> register_hotkey(std::string_view name, const Chord& chord) = 0;

  // Frees the chord held under `name`; a name holding nothing is ignored.
  virtual void unregister_hotkey(std::string_view name) = 0;
};

}  // namespace corvanth::os
