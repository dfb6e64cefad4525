// Raw input on X11 through XInput2: raw button and key events of the master
// devices, selected on the root window of a connection that belongs to the
// hook thread alone. Raw events reach us whatever window has the pointer or
// a grab, and take nothing from the application they go to. Pointer motion
// is not selected: gestures need only the press and release places, which
// XQueryPointer gives, so moving the mouse costs the program nothing.
//
// Keys the program injected itself are told by key_injector.h's record.
// Space is followed from the raw events, so whether it was held is known
// at the moment the button came up.
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>

#include <future>
#include <thread>

#include "os/input_hooks.h"
#include "os/thread_name.h"
#include "os/x11/connection.h"
#include "os/x11/key_injector.h"

namespace corvanth::os::x11 {

namespace {

using namespace std::chrono_literals;

// GTK's own default; the desktop program passes GTK's setting instead.
constexpr std::chrono::milliseconds kDefaultDoubleClick{400};

struct HookConnection {
  Display* dpy = nullptr;
  int opcode = 0;
  KeyCode space = 0;
  bool space_down = false;
};

std::optional<std::string> open_hooks(HookConnection& c) {
  c.dpy = XOpenDisplay(nullptr);
  if (!c.dpy) return "Corvanth can't reach the X display.";
  adopt_connection(c.dpy);
  int event = 0, error = 0;
  if (!XQueryExtension(c.dpy, "XInputExtension", &c.opcode, &event, &error)) {
    return "The X display has no input extension (XInput2).";
  }
  // 2.2: raw events arrive also while another client holds a grab, as
  // every application does between a button's press and its release.
  int major = 2, minor = 2;
  if (XIQueryVersion(c.dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    return "The X display's input extension is older than XInput 2.1.";
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  ErrorTrap trap(c.dpy);
  XISelectEvents(c.dpy, DefaultRootWindow(c.dpy), &mask, 1);
  if (const int code = trap.sync()) return "The X display refused raw input events (error " + std::to_string(code) + ").";
  c.space = XKeysymToKeycode(c.dpy, XK_space);
  return std::nullopt;
}

Point pointer(Display* dpy) {
  ::Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned int mask;
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask)) return {};
  return {x, y};
}

// One raw event to what the watcher hears; nothing for what it ignores.
std::optional<RawInput> translate(HookConnection& c, int type, const XIRawEvent& raw) {
  RawInput input;
  input.time_ms = static_cast<std::uint32_t>(raw.time);
  switch (type) {
    case XI_RawKeyPress: {
      const auto code = static_cast<KeyCode>(raw.detail);
      if (take_marked_key(code, true)) return std::nullopt;
      if (code == c.space) c.space_down = true;
      input.kind = RawKind::Key;
      return input;
    }
    case XI_RawKeyRelease: {
      const auto code = static_cast<KeyCode>(raw.detail);
      if (!take_marked_key(code, false) && code == c.space) c.space_down = false;
      return std::nullopt;
    }
    case XI_RawButtonPress:
      if (raw.detail >= 4 && raw.detail <= 7) {
        input.kind = RawKind::Wheel;
        return input;
      }
      input.kind = raw.detail == 1 ? RawKind::LeftDown : RawKind::OtherDown;
      input.point = pointer(c.dpy);
      return input;
    case XI_RawButtonRelease:
      if (raw.detail != 1) return std::nullopt;
      input.kind = RawKind::LeftUp;
      input.point = pointer(c.dpy);
      input.space_held = c.space_down;
      return input;
    default:
      return std::nullopt;
  }
}

[[noreturn]] void hook_loop(HookConnection c, const RawInputSink& sink) {
  for (;;) {
    while (XPending(c.dpy)) {
      XEvent event;
      XNextEvent(c.dpy, &event);
      if (event.type != GenericEvent || event.xcookie.extension != c.opcode) continue;
      if (!XGetEventData(c.dpy, &event.xcookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      const auto input = translate(c, event.xcookie.evtype, *raw);
      XFreeEventData(c.dpy, &event.xcookie);
      if (input) sink(*input);
    }
    take_last_error(c.dpy);  // a query that failed midway answered (0, 0)
    pollfd fd{ConnectionNumber(c.dpy), POLLIN, 0};
    poll(&fd, 1, -1);
  }
}

class X11InputHooks final : public InputHooks {
 public:
  std::optional<std::string> start(RawInputSink sink) override {
    std::promise<std::optional<std::string>> handshake;
    auto answer = handshake.get_future();
    try {
      // Detached by design: it waits in poll() on its own X connection for
      // the whole run, and nothing can wake it without a second connection
      // per event. It holds nothing of the program's but the sink, which
      // drops every event once the selection watcher has stopped, and it
      // ends with the process.
      std::thread([sink = std::move(sink), handshake = std::move(handshake)]() mutable {
        name_this_thread("corvanth-input-hooks");
        HookConnection c;
        auto failure = open_hooks(c);
        handshake.set_value(failure);
        if (failure) {
          if (c.dpy) {
            forget_connection(c.dpy);
            XCloseDisplay(c.dpy);
          }
          return;
        }
        hook_loop(c, sink);
      }).detach();
    } catch (const std::system_error& error) {
      return std::string("Corvanth couldn't start its input thread: ") + error.what();
    }
    return answer.get();
  }

  std::chrono::milliseconds double_click_time() override { return kDefaultDoubleClick; }
};

}  // namespace

}  // namespace corvanth::os::x11

namespace corvanth::os {

InputHooks& system_input_hooks() {
  static x11::X11InputHooks hooks;
  return hooks;
}

}  // namespace corvanth::os
