// The foreground window and handing it over on X11, through the window
// manager's EWMH facts and requests:
// - the foreground window is _NET_ACTIVE_WINDOW;
// - a window's root is the client window (the one with WM_STATE) of the
//   top-level frame that holds it;
// - minimised is WM_STATE Iconic or _NET_WM_STATE_HIDDEN; shown is viewable;
// - the desktop's own surfaces are told by _NET_WM_WINDOW_TYPE;
// - bringing a window forward is a _NET_ACTIVE_WINDOW request to the root
//   window, sent as a pager would (source indication 2): the user's own
//   choice, which window managers do not hold back as focus stealing.
// Every read goes through the calling thread's own connection; a window
// that is gone gives empty facts.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "os/window_focus.h"
#include "os/x11/connection.h"
#include "os/x11/properties.h"
#include "os/x11/window_facts.h"

namespace corvanth::os {

namespace {

// How far root_window looks below a top-level frame for its client window.
constexpr int kClientSearchDepth = 4;
constexpr std::size_t kClientSearchWindows = 256;

bool has_wm_state(Display* dpy, ::Window window) {
  return !x11::read_items(dpy, window, "WM_STATE", XInternAtom(dpy, "WM_STATE", False), 2).empty();
}

// The child of the root window that holds `window`; None when it is gone.
::Window top_level(Display* dpy, ::Window window) {
  const ::Window root = DefaultRootWindow(dpy);
  for (int depth = 0; depth < 64 && window != None; ++depth) {
    ::Window found_root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, window, &found_root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    if (parent == root || parent == None) return window;
    window = parent;
  }
  return None;
}

// The client window inside a top-level frame, breadth first.
::Window client_below(Display* dpy, ::Window frame) {
  std::deque<std::pair<::Window, int>> queue{{frame, 0}};
  std::size_t seen = 0;
  while (!queue.empty() && seen < kClientSearchWindows) {
    const auto [window, depth] = queue.front();
    queue.pop_front();
    ++seen;
    if (has_wm_state(dpy, window)) return window;
    if (depth >= kClientSearchDepth) continue;
    ::Window found_root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, window, &found_root, &parent, &children, &count)) continue;
    for (unsigned int i = 0; i < count; ++i) queue.emplace_back(children[i], depth + 1);
    if (children) XFree(children);
  }
  return None;
}

bool has_any_atom(const std::vector<unsigned long>& atoms, Display* dpy, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const Atom wanted = XInternAtom(dpy, name, False);
    if (std::find(atoms.begin(), atoms.end(), wanted) != atoms.end()) return true;
  }
  return false;
}

class X11WindowFocus final : public WindowFocus {
 public:
  WindowHandle foreground_window() override {
    Display* dpy = x11::thread_display();
    if (!dpy) return 0;
    const ::Window active = x11::active_window(dpy);
    x11::take_last_error(dpy);
    return active;
  }

  WindowHandle root_window(WindowHandle window) override {
    Display* dpy = x11::thread_display();
    if (!dpy || window == 0) return 0;
    const auto handle = static_cast<::Window>(window);
    ::Window root = None;
    if (has_wm_state(dpy, handle)) {
      root = handle;
    } else if (const ::Window frame = top_level(dpy, handle); frame != None) {
      const ::Window client = client_below(dpy, frame);
      root = client != None ? client : frame;
    }
    x11::take_last_error(dpy);
    return root;
  }

  std::optional<WindowOwner> owner(WindowHandle window) override {
    Display* dpy = x11::thread_display();
    if (!dpy || window == 0) return std::nullopt;
    const auto handle = static_cast<::Window>(window);
    const auto published = x11::window_pid(dpy, handle);
    const std::uint32_t pid = published ? static_cast<std::uint32_t>(*published) : x11::client_process(dpy, handle);
    x11::take_last_error(dpy);
    if (pid == 0) return std::nullopt;
    return WindowOwner{pid, 0};
  }

  std::uint32_t own_process() override { return static_cast<std::uint32_t>(getpid()); }

  std::string class_name(WindowHandle window) override {
    Display* dpy = x11::thread_display();
    if (!dpy || window == 0) return {};
    std::string name = x11::window_class_name(dpy, static_cast<::Window>(window));
    x11::take_last_error(dpy);
    return name;
  }

  bool is_desktop_surface(WindowHandle window) override {
    Display* dpy = x11::thread_display();
    if (!dpy || window == 0) return false;
    const auto types = x11::read_items(dpy, static_cast<::Window>(window), "_NET_WM_WINDOW_TYPE", XA_ATOM, 32);
    x11::take_last_error(dpy);
    return has_any_atom(types, dpy,
                        {"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_MENU",
                         "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                         "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                         "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"});
  }

  WindowState state(WindowHandle window) override {
    WindowState state;
    Display* dpy = x11::thread_display();
    if (!dpy || window == 0) return state;
    const auto handle = static_cast<::Window>(window);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(dpy, handle, &attributes) && x11::take_last_error(dpy) == 0) {
      state.exists = true;
      state.visible = attributes.map_state == IsViewable;
      const auto wm_state = x11::read_items(dpy, handle, "WM_STATE", XInternAtom(dpy, "WM_STATE", False), 2);
      const auto net_state = x11::read_items(dpy, handle, "_NET_WM_STATE", XA_ATOM, 64);
      state.minimized = (!wm_state.empty() && wm_state.front() == IconicState) ||
                        has_any_atom(net_state, dpy, {"_NET_WM_STATE_HIDDEN"});
    }
    x11::take_last_error(dpy);
    return state;
  }

  bool set_foreground(WindowHandle window) override {
    Display* dpy = x11::thread_display();
    if (!dpy || window == 0) return false;
    const auto handle = static_cast<::Window>(window);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, handle, &attributes) || x11::take_last_error(dpy) != 0) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = handle;
    event.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source indication: a pager, acting for the user
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(dpy);
    return true;
  }
};

}  // namespace

WindowFocus& system_window_focus() {
  static X11WindowFocus focus;
  return focus;
}

}  // namespace corvanth::os
