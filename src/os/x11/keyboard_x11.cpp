// Key injection (XTest) and the modifier state (XQueryKeymap) on X11.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "os/input.h"
#include "os/x11/connection.h"
#include "os/x11/grabbed_keys.h"
#include "os/x11/key_injector.h"

namespace corvanth::os::x11 {

namespace {

using Clock = std::chrono::steady_clock;

struct Marked {
  KeyCode keycode;
  bool press;
  Clock::time_point at;
};
std::mutex marked_lock;
std::deque<Marked> marked;

void mark(KeyCode keycode, bool press) {
  std::lock_guard lock(marked_lock);
  const auto now = Clock::now();
  while (!marked.empty() && now - marked.front().at > std::chrono::seconds(1)) marked.pop_front();
  marked.push_back({keycode, press, now});
}

// The keysyms that stand for a Windows virtual key here. Letters and digits
// share their codes with ASCII; 0xE8, unassigned on Windows, has no key.
std::vector<KeySym> keysyms_for(std::uint16_t key) {
  switch (key) {
    case vk::Shift:
      return {XK_Shift_L, XK_Shift_R};
    case vk::Control:
      return {XK_Control_L, XK_Control_R};
    case vk::Menu:
      return {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R};
    case vk::LeftWin:
      return {XK_Super_L};
    case vk::RightWin:
      return {XK_Super_R};
    default:
      break;
  }
  if (key >= 'A' && key <= 'Z') return {static_cast<KeySym>(XK_a + (key - 'A'))};
  if (key >= '0' && key <= '9') return {static_cast<KeySym>(XK_0 + (key - '0'))};
  return {};
}

// The keys held down, as the server last told this thread: a check of the
// modifiers and one of the shortcut's key, asked one after the other, share
// one round trip; a poll a few milliseconds later asks again.
constexpr auto kKeymapKept = std::chrono::milliseconds(4);

using Keymap = char[32];

const Keymap& keymap(Display* dpy) {
  thread_local Keymap keys;
  thread_local Clock::time_point read;
  thread_local Display* read_on = nullptr;
  const auto now = Clock::now();
  if (read_on != dpy || now - read > kKeymapKept) {
    XQueryKeymap(dpy, keys);
    read = now;
    read_on = dpy;
  }
  return keys;
}

class X11Keyboard final : public Keyboard {
 public:
  void send(const std::vector<KeyStroke>& strokes) override {
    Display* dpy = thread_display();
    if (!dpy) return;
    for (const auto& stroke : strokes) {
      const auto syms = keysyms_for(stroke.key);
      if (syms.empty()) continue;
      const KeyCode code = XKeysymToKeycode(dpy, syms.front());
      if (code == 0) continue;
      mark(code, !stroke.up);
      XTestFakeKeyEvent(dpy, code, stroke.up ? False : True, CurrentTime);
    }
    XFlush(dpy);
  }

  bool is_down(std::uint16_t key) override { return any_down({key}); }

  bool any_down(std::initializer_list<std::uint16_t> wanted) override {
    Display* dpy = thread_display();
    if (!dpy) return false;
    const Keymap& keys = keymap(dpy);
    for (std::uint16_t key : wanted) {
      for (KeySym sym : keysyms_for(key)) {
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
      }
    }
    return false;
  }

  bool shortcut_key_held() override {
    Display* dpy = thread_display();
    if (!dpy) return false;
    return grabbed_key_down(keymap(dpy));
  }

  // X11 gives a lone modifier release no meaning of its own.
  bool needs_menu_mask() const override { return false; }
};

}  // namespace

bool take_marked_key(KeyCode keycode, bool press) {
  std::lock_guard lock(marked_lock);
  const auto now = Clock::now();
  for (auto it = marked.begin(); it != marked.end(); ++it) {
    if (now - it->at > std::chrono::seconds(1)) continue;
    if (it->keycode == keycode && it->press == press) {
      marked.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace corvanth::os::x11

namespace corvanth::os {

Keyboard& system_keyboard() {
  static x11::X11Keyboard keyboard;
  return keyboard;
}

}  // namespace corvanth::os
