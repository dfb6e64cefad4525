#pragma once
// System-wide hotkeys. A feature registers a key chord under a name of its
// own ("read", "ask", "grab"; the snip's Esc) and hears the chord, with that
// name, when it is pressed anywhere on the desktop; it never sees how the
// desktop delivers it.
//
// Thread rules: any thread may call; a backend carries every desktop call
// out on a thread of its own and waits for it there. Events arrive on that
// same thread, never the caller's: the handler must hand slow work on. It
// may register and unregister (such a call runs at once), never on_event.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanth::os {

// A key with its modifiers. The key is a Windows virtual-key code (see
// input.h); each backend maps it to its own key codes. No other modifier
// (the Windows key, AltGr) is ever part of a chord.
struct Chord {
  std::uint16_t key = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool operator==(const Chord&) const = default;
};

inline constexpr std::uint16_t kEscapeKey = 0x1B;

// The service's table of W3C KeyboardEvent.code names: "KeyA".."KeyZ",
// "Digit0".."Digit9", "F1".."F24" and "Escape", each to its virtual-key
// code (65-90, 48-57, 112-135, 27). Any other name answers nothing.
inline std::optional<std::uint16_t> key_of_code(std::string_view code) {
  auto number = [](std::string_view digits) -> std::optional<unsigned> {
    if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
  };
  if (code == "Escape") return kEscapeKey;
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<std::uint16_t>(code[3]);
  if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
    return static_cast<std::uint16_t>(code[5]);
  if (code.size() >= 2 && code[0] == 'F')
    if (auto n = number(code.substr(1)); n && *n >= 1 && *n <= 24) return static_cast<std::uint16_t>(111 + *n);
  return std::nullopt;
}

enum class KeyState { Pressed, Released };

// One report of a registered chord. Windows reports presses only (a held
// chord is reported once); X11 reports the release too.
struct HotkeyEvent {
  std::string name;  // the name the chord is registered under
  Chord chord;
  KeyState state = KeyState::Pressed;
};

// Why a registration was refused.
struct Refused {
  enum class Why {
    Taken,   // another program holds the chord
    Failed,  // anything else: no key for it on this keyboard, no desktop, another name of ours holds it
  };
  Why why = Why::Failed;
  std::string detail;  // for diagnostics, not for the user
};

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;

  // Where reports go. Set before the first registration; an empty handler
  // stops the reports. Waits for a report being handled to finish, so once
  // it returns the handler it replaced is never called again.
  virtual void on_event(std::function<void(const HotkeyEvent& event)> handler) = 0;

  // Registers `chord` under `name`. When the name held another chord, that
  // one is freed once the new one is in place; a refusal leaves it held.
  virtual std::optional<Refused> register_hotkey(std::string_view name, const Chord& chord) = 0;

  // Frees the chord held under `name`; a name holding nothing is ignored,
  // and so is a desktop that fails to free it.
  virtual void unregister_hotkey(std::string_view name) = 0;

  // The chord registered under `name`, if any.
  virtual std::optional<Chord> registered(std::string_view name) = 0;

  // Whether one of our names holds `chord`.
  virtual bool is_registered(const Chord& chord) = 0;
};

// The desktop's own service; each backend defines it. It lives for the run.
Hotkeys& system_hotkeys();

}  // namespace corvanth::os
