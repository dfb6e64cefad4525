#pragma once
// Key injection and the state of the modifier keys.
//
// Every key the program injects carries kInputMarker, so that the program's
// own keyboard hook can tell its keys from the user's. On Windows the marker
// travels in KEYBDINPUT.dwExtraInfo; X11 has no such field, so the X11
// backend remembers what it injected (see x11/key_injector.h).
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace corvanth::os {

inline constexpr std::uint32_t kInputMarker = 0x43525654;  // "CRVT"

// Windows virtual-key codes; the X11 backend maps them to keysyms.
namespace vk {
inline constexpr std::uint16_t Shift = 0x10;
inline constexpr std::uint16_t Control = 0x11;
inline constexpr std::uint16_t Menu = 0x12;  // Alt
inline constexpr std::uint16_t LeftWin = 0x5B;
inline constexpr std::uint16_t RightWin = 0x5C;
inline constexpr std::uint16_t C = 0x43;
inline constexpr std::uint16_t V = 0x56;
inline constexpr std::uint16_t Unassigned = 0xE8;
}  // namespace vk

struct KeyStroke {
  std::uint16_t key = 0;  // virtual-key code
  bool up = false;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Sends the strokes as one batch, each tagged with kInputMarker. Whether
  // the system took them is not reported: nobody could act on it.
  virtual void send(const std::vector<KeyStroke>& strokes) = 0;
  // True while the key is physically down (Windows: GetAsyncKeyState's high bit).
  virtual bool is_down(std::uint16_t key) = 0;
  // True while one of the keys is down; one look at the keyboard where the
  // system allows (X11: one XQueryKeymap instead of one for each key).
  virtual bool any_down(std::initializer_list<std::uint16_t> keys) {
    for (std::uint16_t key : keys) {
      if (is_down(key)) return true;
    }
    return false;
  }
  // True while the key of one of the program's global shortcuts is down. On
  // X11 the shortcut's key grab routes every key to this program until that
  // key is released, so keys sent before then never reach the application.
  // Windows hotkeys grab nothing: always false there.
  virtual bool shortcut_key_held() = 0;
  // Whether releasing a modifier alone acts on the foreground application
  // (Windows: a lone Alt opens the menu bar, a lone Windows key the Start
  // menu). Where it does, the program presses and releases vk::Unassigned
  // after a shortcut, so the user's release of its modifiers is not "alone".
  virtual bool needs_menu_mask() const = 0;
};

Keyboard& system_keyboard();

}  // namespace corvanth::os
