// System-wide hotkeys on X11: passive key grabs on the root window.
//
// The service's thread ("corvanth-hotkey") owns one connection of its own.
// Every call of the interface is handed to that thread and waited for; the
// grabbed keys' presses and releases are read there too and handed to the
// handler on it.
//
// A chord is grabbed once for every combination of the lock modifiers
// (CapsLock, NumLock, ScrollLock; the latter two found in the modifier map),
// so that it works whichever lock is on. When another client already grabs
// the same key with the same modifiers, the server answers BadAccess: an
// ErrorTrap around the grabs catches it synchronously, the grabs that did
// succeed are let go, and the registration answers "taken".
#include "os/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "os/thread_name.h"
#include "os/x11/connection.h"
#include "os/x11/grabbed_keys.h"

namespace corvanth::os::x11 {

namespace {

// How many registrations grab each keycode; read by the keyboard on any thread.
std::array<std::atomic<int>, 256> grab_counts{};

// The keysym a virtual-key code stands for; NoSymbol for keys no chord uses.
KeySym keysym_of(std::uint16_t key) {
  if (key >= 'A' && key <= 'Z') return XK_a + (key - 'A');
  if (key >= '0' && key <= '9') return XK_0 + (key - '0');
  if (key >= 112 && key <= 135) return XK_F1 + (key - 112);  // F1 to F24
  if (key == kEscapeKey) return XK_Escape;
  return NoSymbol;
}

class X11Hotkeys final : public Hotkeys {
 public:
  X11Hotkeys();
  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  void on_event(std::function<void(const HotkeyEvent& event)> handler) override {
    std::lock_guard lock(handler_lock_);
    handler_ = std::move(handler);
  }
  std::optional<Refused> register_hotkey(std::string_view name, const Chord& chord) override;
  void unregister_hotkey(std::string_view name) override;
  std::optional<Chord> registered(std::string_view name) override;
  bool is_registered(const Chord& chord) override;

 private:
  struct Grab {
    std::string name;
    Chord chord;
    KeyCode keycode = 0;
    unsigned modifiers = 0;                  // Control, Shift and Alt's bit, no lock
    std::vector<unsigned> grabbed;           // every modifier set grabbed with the key
    bool down = false;                       // pressed and not yet released
  };
  struct Keys {
    KeyCode keycode;
    unsigned modifiers;
  };

  // Runs `job` on the service's thread and waits for it; at once when
  // called there. Without a connection, nothing runs.
  void run(const std::function<void()>& job);
  void loop(std::stop_token stop);

  // The thread's own work.
  void read_modifier_map();
  std::vector<unsigned> lock_combinations() const;
  std::optional<Keys> keys_of(const Chord& chord) const;
  std::optional<Refused> grab(const Keys& keys, std::vector<unsigned>& grabbed);
  void ungrab(const Grab& grab);
  Grab* find(std::string_view name);
  void handle(XEvent& event);
  void keyboard_changed();
  void deliver(const Grab& grab, KeyState state);

  Display* dpy_ = nullptr;
  Window root_ = 0;
  bool repeats_detectable_ = false;
  unsigned alt_mask_ = Mod1Mask;
  unsigned num_lock_mask_ = 0;
  unsigned scroll_lock_mask_ = 0;
  std::vector<Grab> grabs_;  // the thread's own

  std::mutex handler_lock_;
  std::function<void(const HotkeyEvent&)> handler_;

  std::mutex jobs_lock_;
  std::deque<std::function<void()>> jobs_;
  int wake_[2] = {-1, -1};
  std::jthread thread_;
};

X11Hotkeys::X11Hotkeys() {
  dpy_ = XOpenDisplay(nullptr);
  if (!dpy_) return;
  adopt_connection(dpy_);
  root_ = DefaultRootWindow(dpy_);
  // Held keys then repeat as presses alone, which the thread can tell from
  // a fresh press; without it a held chord reads as many presses.
  Bool supported = False;
  repeats_detectable_ = XkbSetDetectableAutoRepeat(dpy_, True, &supported) && supported;
  read_modifier_map();
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    forget_connection(dpy_);
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    return;
  }
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

X11Hotkeys::~X11Hotkeys() {
  if (thread_.joinable()) {
    thread_.request_stop();
    const char byte = 0;
    [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  if (dpy_) {
    forget_connection(dpy_);
    XCloseDisplay(dpy_);  // the server drops the grabs with the connection
  }
}

void X11Hotkeys::run(const std::function<void()>& job) {
  if (!dpy_) return;
  if (std::this_thread::get_id() == thread_.get_id()) {
    job();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(jobs_lock_);
    jobs_.push_back([&] {
      job();
      done.set_value();
    });
  }
  const char byte = 1;
  [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
  finished.wait();
}

void X11Hotkeys::loop(std::stop_token stop) {
  name_this_thread("corvanth-hotkey");
  while (!stop.stop_requested()) {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(jobs_lock_);
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    while (XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      handle(event);
    }
    // No time-out: a job and the stop both write to the wake pipe, so an idle
    // thread sleeps until the server or the program has something for it.
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(fds, 2, -1);
    if (fds[1].revents & POLLIN) {
      char buffer[64];
      while (read(wake_[0], buffer, sizeof buffer) > 0) {
      }
    }
  }
}

void X11Hotkeys::read_modifier_map() {
  alt_mask_ = Mod1Mask;
  num_lock_mask_ = 0;
  scroll_lock_mask_ = 0;
  XModifierKeymap* map = XGetModifierMapping(dpy_);
  if (!map) return;
  bool alt_found = false;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
      if (code == 0) continue;
      for (int level = 0; level < 2; ++level) {
        const KeySym sym = XkbKeycodeToKeysym(dpy_, code, 0, level);
        const unsigned bit = 1u << modifier;
        if (sym == XK_Num_Lock) num_lock_mask_ = bit;
        if (sym == XK_Scroll_Lock) scroll_lock_mask_ = bit;
        if (!alt_found && (sym == XK_Alt_L || sym == XK_Alt_R)) {
          alt_mask_ = bit;
          alt_found = true;
        }
      }
    }
  }
  XFreeModifiermap(map);
  // A lock that shares a bit with a chord's modifier would grab more than the chord.
  const unsigned chord_bits = ControlMask | ShiftMask | alt_mask_;
  if (num_lock_mask_ & chord_bits) num_lock_mask_ = 0;
  if (scroll_lock_mask_ & chord_bits) scroll_lock_mask_ = 0;
}

std::vector<unsigned> X11Hotkeys::lock_combinations() const {
  std::vector<unsigned> sets{0};
  for (unsigned lock : {static_cast<unsigned>(LockMask), num_lock_mask_, scroll_lock_mask_}) {
    if (lock == 0) continue;
    const std::size_t count = sets.size();
    for (std::size_t i = 0; i < count; ++i)
      if (!(sets[i] & lock)) sets.push_back(sets[i] | lock);
  }
  std::sort(sets.begin(), sets.end());
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  return sets;
}

std::optional<X11Hotkeys::Keys> X11Hotkeys::keys_of(const Chord& chord) const {
  const KeySym sym = keysym_of(chord.key);
  if (sym == NoSymbol) return std::nullopt;
  const KeyCode code = XKeysymToKeycode(dpy_, sym);
  if (code == 0) return std::nullopt;
  unsigned modifiers = 0;
  if (chord.ctrl) modifiers |= ControlMask;
  if (chord.shift) modifiers |= ShiftMask;
  if (chord.alt) modifiers |= alt_mask_;
  return Keys{code, modifiers};
}

std::optional<Refused> X11Hotkeys::grab(const Keys& keys, std::vector<unsigned>& grabbed) {
  grabbed.clear();
  ErrorTrap trap(dpy_);
  for (unsigned locks : lock_combinations()) {
    XGrabKey(dpy_, keys.keycode, keys.modifiers | locks, root_, False, GrabModeAsync, GrabModeAsync);
    grabbed.push_back(keys.modifiers | locks);
  }
  const int error = trap.sync();
  if (error == 0) {
    note_key_grabbed(keys.keycode);
    return std::nullopt;
  }
  // Ungrabbing lets go of our own grabs only; another client's stay.
  for (unsigned modifiers : grabbed) XUngrabKey(dpy_, keys.keycode, modifiers, root_);
  trap.sync();
  grabbed.clear();
  if (error == BadAccess) return Refused{Refused::Why::Taken, "another X client grabs this key combination"};
  return Refused{Refused::Why::Failed, "the X server refused the grab (error " + std::to_string(error) + ")"};
}

void X11Hotkeys::ungrab(const Grab& grab) {
  if (!grab.grabbed.empty()) note_key_ungrabbed(grab.keycode);
  ErrorTrap trap(dpy_);
  for (unsigned modifiers : grab.grabbed) XUngrabKey(dpy_, grab.keycode, modifiers, root_);
  trap.sync();  // in effect before the caller goes on; a failure changes nothing for us
}

X11Hotkeys::Grab* X11Hotkeys::find(std::string_view name) {
  auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.name == name; });
  return it == grabs_.end() ? nullptr : &*it;
}

std::optional<Refused> X11Hotkeys::register_hotkey(std::string_view name, const Chord& chord) {
  std::optional<Refused> answer = Refused{Refused::Why::Failed, "no X display"};
  run([&] {
    Grab* same_name = find(name);
    if (same_name && same_name->chord == chord) {
      answer = std::nullopt;
      return;
    }
    const auto keys = keys_of(chord);
    if (!keys) {
      answer = Refused{Refused::Why::Failed, "no key for it on this keyboard"};
      return;
    }
    for (const Grab& other : grabs_) {
      if (other.name == name) continue;
      if (other.chord == chord || (other.keycode == keys->keycode && other.modifiers == keys->modifiers)) {
        answer = Refused{Refused::Why::Failed, "registered already as " + other.name};
        return;
      }
    }
    if (same_name && same_name->keycode == keys->keycode && same_name->modifiers == keys->modifiers) {
      same_name->chord = chord;  // the same grab already
      answer = std::nullopt;
      return;
    }
    Grab fresh{std::string(name), chord, keys->keycode, keys->modifiers, {}, false};
    answer = grab(*keys, fresh.grabbed);
    if (answer) return;
    if (same_name) {
      ungrab(*same_name);
      *same_name = std::move(fresh);
    } else {
      grabs_.push_back(std::move(fresh));
    }
  });
  return answer;
}

void X11Hotkeys::unregister_hotkey(std::string_view name) {
  run([&] {
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.name == name; });
    if (it == grabs_.end()) return;
    ungrab(*it);
    grabs_.erase(it);
  });
}

std::optional<Chord> X11Hotkeys::registered(std::string_view name) {
  std::optional<Chord> chord;
  run([&] {
    if (const Grab* grab = find(name)) chord = grab->chord;
  });
  return chord;
}

bool X11Hotkeys::is_registered(const Chord& chord) {
  bool held = false;
  run([&] { held = std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.chord == chord; }); });
  return held;
}

void X11Hotkeys::deliver(const Grab& grab, KeyState state) {
  // Called under its lock, so that replacing the handler waits for this call.
  std::lock_guard lock(handler_lock_);
  if (handler_) handler_(HotkeyEvent{grab.name, grab.chord, state});
}

void X11Hotkeys::handle(XEvent& event) {
  if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);
    if (event.xmapping.request != MappingPointer) keyboard_changed();
    return;
  }
  if (event.type != KeyPress && event.type != KeyRelease) return;
  const KeyCode code = static_cast<KeyCode>(event.xkey.keycode);
  if (event.type == KeyPress) {
    const unsigned modifiers = event.xkey.state & (ControlMask | ShiftMask | alt_mask_);
    for (Grab& grab : grabs_) {
      if (grab.keycode != code || grab.modifiers != modifiers) continue;
      if (grab.down && repeats_detectable_) return;  // the key repeating while held
      grab.down = true;
      note_shortcut_pressed(event.xkey.time);
      const Grab copy = grab;  // the handler may change the registrations
      deliver(copy, KeyState::Pressed);
      return;
    }
    return;
  }
  // A release counts whatever modifiers are still held: the user may let go
  // of Ctrl before the letter.
  for (Grab& grab : grabs_) {
    if (grab.keycode != code || !grab.down) continue;
    grab.down = false;
    const Grab copy = grab;
    deliver(copy, KeyState::Released);
    return;
  }
}

// The keyboard mapping or the modifier map changed: a chord may now sit on
// another key or need other bits. Grabs that still fit are left alone; the
// others move, and one that can no longer be grabbed is dropped, as if it
// had never been registered.
void X11Hotkeys::keyboard_changed() {
  read_modifier_map();
  for (auto it = grabs_.begin(); it != grabs_.end();) {
    const auto keys = keys_of(it->chord);
    std::vector<unsigned> wanted;
    if (keys)
      for (unsigned locks : lock_combinations()) wanted.push_back(keys->modifiers | locks);
    if (keys && keys->keycode == it->keycode && wanted == it->grabbed) {
      ++it;
      continue;
    }
    ungrab(*it);
    if (keys && !grab(*keys, it->grabbed)) {
      it->keycode = keys->keycode;
      it->modifiers = keys->modifiers;
      it->down = false;
      ++it;
    } else {
      it = grabs_.erase(it);
    }
  }
}

}  // namespace

void note_key_grabbed(KeyCode keycode) { grab_counts[keycode].fetch_add(1); }

namespace {
std::array<std::atomic<Time>, 16> shortcut_presses{};
std::atomic<std::size_t> next_shortcut_press{0};
}  // namespace

void note_shortcut_pressed(Time time) {
  shortcut_presses[next_shortcut_press.fetch_add(1) % shortcut_presses.size()].store(time);
}

bool was_shortcut_press(Time time) {
  for (const auto& press : shortcut_presses) {
    if (time != 0 && press.load() == time) return true;
  }
  return false;
}

void note_key_ungrabbed(KeyCode keycode) { grab_counts[keycode].fetch_sub(1); }

bool grabbed_key_down(const char (&keys)[32]) {
  for (int code = 0; code < 256; ++code) {
    if (grab_counts[code].load() > 0 && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

}  // namespace corvanth::os::x11

namespace corvanth::os {

Hotkeys& system_hotkeys() {
  static x11::X11Hotkeys hotkeys;
  return hotkeys;
}

}  // namespace corvanth::os
