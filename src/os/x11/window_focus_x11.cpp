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
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

#include "os/window_focus.h"
#include "os/x11/connection.h"
#include "os/x11/properties.h"
#include "os/x11/utf8.h"
#include "os/x11/window_facts.h"

namespace corvanth::os {

namespace {

// How far root_window looks below a top-level frame for its client window.
constexpr int kClientSearchDepth = 4;
constexpr std::size_t kClientSearchWindows = 256;

bool has_wm_state(Display* dpy, ::Window window) {
  return !x11::read_items(dpy, window, "WM_STATE", XInternAtom(dpy, "WM_STATE", False), 2).empty();
}

// A window's facts that a caller asks one after another (note_foreground:
// its WM_STATE, owner, class and type), read together in one round trip and
// kept a moment for the next question about the same window on this thread.
struct Facts {
  ::Window window = None;
  std::chrono::steady_clock::time_point read;
  bool wm_state = false;
  std::uint32_t process = 0;
  std::string class_name;
  std::vector<unsigned long> types;
};
constexpr auto kFactsKept = std::chrono::milliseconds(250);

// The active window's facts, for every thread: the watch that notes each new
// active window reads them, and a show asks again about the same window.
// Kept until the active window changes.
struct ActiveFacts {
  std::mutex lock;
  Facts facts;
  std::uint64_t change = 0;
};
ActiveFacts active_facts;

const Facts& facts_of(Display* dpy, ::Window window) {
  thread_local Facts facts;
  const auto now = std::chrono::steady_clock::now();
  if (facts.window == window && now - facts.read < kFactsKept) return facts;
  if (x11::of_own_client(dpy, window)) {
    // One of ours (the player, say): a managed window of this process, and
    // nothing else about it is asked.
    facts = {};
    facts.window = window;
    facts.read = now;
    facts.wm_state = true;
    facts.process = static_cast<std::uint32_t>(getpid());
    return facts;
  }
  const std::uint64_t change = x11::active_window_changes();
  const bool active = x11::known_active_window() == window;
  if (active) {
    std::lock_guard lock(active_facts.lock);
    if (active_facts.facts.window == window && active_facts.change == change) {
      facts = active_facts.facts;
      facts.read = now;
      return facts;
    }
  }
  const auto atoms = x11::intern_atoms(dpy, {"WM_STATE", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE"});
  const x11::PropertyRequest requests[] = {
      {window, atoms[0], atoms[0], 2},
      {window, atoms[1], XA_CARDINAL, 1},
      {window, XA_WM_CLASS, XA_STRING, 1UL << 12},
      {window, atoms[2], XA_ATOM, 32},
  };
  const auto values = x11::read_properties(dpy, requests);
  facts = {};
  facts.window = window;
  facts.read = now;
  facts.wm_state = values[0].present();
  const auto pid = values[1].items();
  if (!pid.empty() && pid.front() > 0 && pid.front() <= 0x7FFFFFFF) facts.process = static_cast<std::uint32_t>(pid.front());
  if (values[2].format == 8) {
    std::string_view all = values[2].bytes;
    const auto nul = all.find('\0');
    if (nul != std::string_view::npos) {
      const std::string_view rest = all.substr(nul + 1);
      facts.class_name = x11::sanitize_latin1(rest.substr(0, rest.find('\0')));
    }
  }
  facts.types = values[3].items();
  if (active && x11::active_window_changes() == change) {
    std::lock_guard lock(active_facts.lock);
    active_facts.facts = facts;
    active_facts.change = change;
  }
  return facts;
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
    // As the watch of _NET_ACTIVE_WINDOW last read it, while no change came after.
    if (const auto known = x11::known_active_window()) return *known;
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
    if (facts_of(dpy, handle).wm_state) {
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
    const std::uint32_t published = facts_of(dpy, handle).process;
    const std::uint32_t pid = published ? published : x11::client_process(dpy, handle);
    x11::take_last_error(dpy);
    if (pid == 0) return std::nullopt;
    return WindowOwner{pid, 0};
  }

  std::uint32_t own_process() override { return static_cast<std::uint32_t>(getpid()); }

  std::string class_name(WindowHandle window) override {
    Display* dpy = x11::thread_display();
    if (!dpy || window == 0) return {};
    std::string name = facts_of(dpy, static_cast<::Window>(window)).class_name;
    x11::take_last_error(dpy);
    return name;
  }

  bool is_desktop_surface(WindowHandle window) override {
    Display* dpy = x11::thread_display();
    if (!dpy || window == 0) return false;
    const auto types = facts_of(dpy, static_cast<::Window>(window)).types;
    x11::take_last_error(dpy);
    return has_any_atom(types, dpy,
                        {"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_MENU",
                         "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                         "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                         "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"});
  }

  // One round trip: the map state and both state properties asked together.
  WindowState state(WindowHandle window) override {
    WindowState state;
    Display* dpy = x11::thread_display();
    if (!dpy || window == 0) return state;
    const auto handle = static_cast<::Window>(window);
    xcb_connection_t* c = XGetXCBConnection(dpy);
    const auto atoms = x11::intern_atoms(dpy, {"WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"});
    XFlush(dpy);
    const auto attributes = xcb_get_window_attributes(c, static_cast<xcb_window_t>(handle));
    const x11::PropertyRequest requests[] = {{handle, atoms[0], atoms[0], 2}, {handle, atoms[1], XA_ATOM, 64}};
    const auto values = x11::read_properties(dpy, requests);
    xcb_generic_error_t* error = nullptr;
    if (auto* reply = xcb_get_window_attributes_reply(c, attributes, &error)) {
      state.exists = true;
      state.visible = reply->map_state == XCB_MAP_STATE_VIEWABLE;
      const auto wm_state = values[0].items();
      const auto net_state = values[1].items();
      state.minimized = (!wm_state.empty() && wm_state.front() == IconicState) ||
                        std::find(net_state.begin(), net_state.end(), atoms[2]) != net_state.end();
      std::free(reply);
    }
    std::free(error);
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
