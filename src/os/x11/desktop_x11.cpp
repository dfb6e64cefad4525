// The foreground window's facts and the pointer on X11, read through the
// window manager's EWMH properties on the calling thread's own connection.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "os/foreground.h"
#include "os/x11/clipboard_x11.h"
#include "os/x11/connection.h"
#include "os/x11/window_facts.h"

namespace corvanth::os::x11 {

namespace {

// _NET_ACTIVE_WINDOW and the input focus, asked together: one round trip.
std::pair<::Window, ::Window> active_and_focus(Display* dpy) {
  xcb_connection_t* c = XGetXCBConnection(dpy);
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  XFlush(dpy);
  const auto property = xcb_get_property(c, 0, static_cast<xcb_window_t>(DefaultRootWindow(dpy)),
                                         static_cast<xcb_atom_t>(active), XCB_ATOM_WINDOW, 0, 1);
  const auto focus = xcb_get_input_focus(c);
  std::pair<::Window, ::Window> out{None, None};
  xcb_generic_error_t* error = nullptr;
  if (auto* reply = xcb_get_property_reply(c, property, &error)) {
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) == 4) {
      out.first = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
  }
  std::free(error);
  error = nullptr;
  if (auto* reply = xcb_get_input_focus_reply(c, focus, &error)) {
    out.second = reply->focus;
    std::free(reply);
  }
  std::free(error);
  return out;
}

// How long the process found with the foreground facts stands for their
// window: the read that asked for the facts asks for the process next.
constexpr auto kProcessKept = std::chrono::seconds(2);
// How long the foreground facts themselves are answered again without being
// read: one read asks for them at its start and again in each of its steps
// (and the accessibility reader for the active window's process and title),
// a few milliseconds apart.
constexpr auto kFactsKept = std::chrono::milliseconds(150);

class X11Desktop final : public Desktop {
 public:
  // Two round trips: the active window with the input focus, then every
  // property of the window at once.
  ForegroundFacts foreground() override {
    {
      std::lock_guard lock(last_lock_);
      if (last_.facts && last_.changes == active_window_changes() &&
          std::chrono::steady_clock::now() - last_.read < kFactsKept) {
        return *last_.facts;
      }
    }
    ForegroundFacts facts;
    const std::uint64_t changes = active_window_changes();
    Display* dpy = thread_display();
    if (!dpy) return facts;
    ::Window window = None;
    ::Window focus = None;
    WindowFacts read;
    if (const auto known = known_active_window()) {
      // The watch read the active window already: the input focus is asked
      // together with the window's properties, in their round trip.
      window = *known;
      if (window == None) return facts;
      xcb_connection_t* c = XGetXCBConnection(dpy);
      XFlush(dpy);
      const auto asked = xcb_get_input_focus(c);
      read = read_window_facts(dpy, window);
      xcb_generic_error_t* error = nullptr;
      if (auto* reply = xcb_get_input_focus_reply(c, asked, &error)) {
        focus = reply->focus;
        std::free(reply);
      }
      std::free(error);
    } else {
      std::tie(window, focus) = active_and_focus(dpy);
      if (window == None) return facts;
      read = read_window_facts(dpy, window);
    }
    facts.window = window;
    facts.app = read.program;
    facts.title = read.title;
    facts.class_name = read.class_name;
    facts.instance_name = read.instance_name;
    facts.script = read.script;
    const Atom full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    facts.quiet = std::find(read.net_state.begin(), read.net_state.end(), full) != read.net_state.end();
    facts.console = is_terminal_window(read.program, read.instance_name, read.class_name);
    for (auto& owner : read_owner_names(dpy, window, read)) {
      facts.owners.push_back({std::move(owner.program), std::move(owner.instance_name), std::move(owner.class_name),
                              std::move(owner.title), std::move(owner.script)});
    }
    if (focus != None && focus != PointerRoot) facts.focus = focus;
    take_last_error(dpy);  // a window that closed meanwhile leaves empty facts
    {
      std::lock_guard lock(last_lock_);
      last_ = {window, read.process, std::chrono::steady_clock::now(), changes, facts};
    }
    return facts;
  }

  std::optional<Point> pointer_position() override {
    Display* dpy = thread_display();
    if (!dpy) return std::nullopt;
    ::Window root, child;
    int x, y, wx, wy;
    unsigned int mask;
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask)) return std::nullopt;
    return Point{x, y};
  }

  // X11 keeps no caret of other programs' text fields.
  int caret_height() override { return 0; }

  std::uint32_t window_process(WindowHandle window) override {
    {
      std::lock_guard lock(last_lock_);
      if (window != 0 && window == last_.window && last_.process != 0 &&
          std::chrono::steady_clock::now() - last_.read < kProcessKept) {
        return last_.process;
      }
    }
    Display* dpy = thread_display();
    if (!dpy || window == 0) return 0;
    const auto handle = static_cast<::Window>(window);
    const auto published = window_pid(dpy, handle);
    const std::uint32_t pid = published ? static_cast<std::uint32_t>(*published) : client_process(dpy, handle);
    take_last_error(dpy);
    return pid;
  }

 private:
  struct LastForeground {
    WindowHandle window = 0;
    std::uint32_t process = 0;
    std::chrono::steady_clock::time_point read;
    std::uint64_t changes = 0;  // active_window_changes() before the read
    std::optional<ForegroundFacts> facts;
  };
  std::mutex last_lock_;
  LastForeground last_;
};

}  // namespace

}  // namespace corvanth::os::x11

namespace corvanth::os {

Desktop& system_desktop() {
  static x11::X11Desktop desktop;
  return desktop;
}

Clipboard& system_clipboard() {
  static x11::X11Clipboard clipboard;
  return clipboard;
}

}  // namespace corvanth::os
