// The window list and the browser facts on an X11 desktop, read from what
// the window manager (EWMH) and the windows' own clients (ICCCM) publish.
//
// How the desktop's terms map onto X11:
// - z-order: _NET_CLIENT_LIST_STACKING, bottom to top, read backwards so the
//   topmost window comes first (without it, _NET_CLIENT_LIST in its order).
// - hidden: the client window is not viewable (unmapped, or its frame is);
//   minimised: _NET_WM_STATE_HIDDEN; cloaked: the window lives on another
//   desktop than the current one (_NET_WM_DESKTOP, 0xFFFFFFFF is every
//   desktop). Each gives an empty entry.
// - frame: the client's rectangle on the root grown by _NET_FRAME_EXTENTS,
//   the border the window manager draws (what a user sees as the window),
//   else the client's rectangle alone.
// - application window: a normal window or a dialog (_NET_WM_WINDOW_TYPE;
//   without one, a transient window is a dialog and any other is normal)
//   that stays on the taskbar (no _NET_WM_STATE_SKIP_TASKBAR) and takes the
//   focus; every other type (utility, toolbar, menu, dock, desktop, splash,
//   tooltip, notification, combo, drag-and-drop) counts as a tool window. A
//   window that never takes the focus (WM_HINTS input false without
//   WM_TAKE_FOCUS) counts as never activated. A dialog is what Windows calls
//   an owned window with its own taskbar button: window managers give it one
//   unless it asks to skip the taskbar.
// - own process: _NET_WM_PID equals ours.
//
// The browser facts:
// - a Chromium-family window's root view name is the accessible name of its
//   frame, read through AT-SPI (x11/accessibility_atspi.h): an incognito
//   window's title carries no marker, its frame's name does. A browser
//   exposes its tree only while assistive technology is switched on; when
//   AT-SPI cannot answer, the probe answers nothing and the window counts
//   as private;
// - a Firefox-family window's app id is its WM_CLASS class, the identity the
//   window manager groups it by; Firefox marks a private window in the last
//   title segment ("… — Mozilla Firefox Private Browsing"), which the Firefox
//   window names do not match.
// The password flag of a window's focused element comes from AT-SPI too;
// without an answer the probe answers nothing, which callers count as a
// password field.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>

#include "os/window_list.h"
#include "os/x11/accessibility_atspi.h"
#include "os/x11/connection.h"
#include "os/x11/properties.h"
#include "os/x11/utf8.h"
#include "os/x11/window_facts.h"

namespace corvanth::os {

namespace {

// Stands for the calling thread's own X connection (thread_display), which
// lives until the thread ends.
class X11Client : public AutomationClient {};

bool has(const std::vector<unsigned long>& items, Atom atom) {
  return std::find(items.begin(), items.end(), atom) != items.end();
}

struct Atoms {
  explicit Atoms(Display* display) {
    std::array<char*, kNames.size()> names{};
    for (std::size_t i = 0; i < kNames.size(); ++i) names[i] = const_cast<char*>(kNames[i]);
    XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, atoms.data());
  }
  static constexpr std::array kNames = {
      "_NET_CLIENT_LIST_STACKING",     "_NET_CLIENT_LIST",          "_NET_CURRENT_DESKTOP",
      "_NET_WM_DESKTOP",               "_NET_WM_STATE",             "_NET_WM_STATE_HIDDEN",
      "_NET_WM_STATE_SKIP_TASKBAR",    "_NET_FRAME_EXTENTS",        "_NET_WM_WINDOW_TYPE",
      "WM_PROTOCOLS",                  "WM_TAKE_FOCUS",
      "_NET_WM_WINDOW_TYPE_NORMAL",    "_NET_WM_WINDOW_TYPE_DIALOG",
      // The window types of tool windows.
      "_NET_WM_WINDOW_TYPE_UTILITY",   "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU",
      "_NET_WM_WINDOW_TYPE_DOCK",      "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_SPLASH",
      "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
      "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"};
  static constexpr std::size_t kFirstToolType = 13;
  std::array<Atom, kNames.size()> atoms{};

  Atom stacking() const { return atoms[0]; }
  Atom client_list() const { return atoms[1]; }
  Atom current_desktop() const { return atoms[2]; }
  Atom wm_desktop() const { return atoms[3]; }
  Atom wm_state() const { return atoms[4]; }
  Atom state_hidden() const { return atoms[5]; }
  Atom skip_taskbar() const { return atoms[6]; }
  Atom frame_extents() const { return atoms[7]; }
  Atom window_type() const { return atoms[8]; }
  Atom protocols() const { return atoms[9]; }
  Atom take_focus() const { return atoms[10]; }
  Atom normal_type() const { return atoms[11]; }
  Atom dialog_type() const { return atoms[12]; }
  bool is_tool_type(Atom type) const {
    return std::find(atoms.begin() + kFirstToolType, atoms.end(), type) != atoms.end();
  }
};

constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

// A browser's frame name is looked for this long at most.
constexpr std::chrono::milliseconds kAtspiProbeTime{800};

// What one window's entry is made of, asked of the server for every window
// at once: one round trip for the whole list.
enum Extra : std::size_t { kDesktop, kWindowType, kProtocols, kFrameExtents, kExtras };

struct Pending {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t position;
};

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply, class Cookie>
Owned<Reply> take(xcb_connection_t* c, Reply* (*get)(xcb_connection_t*, Cookie, xcb_generic_error_t**), Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Owned<Reply> reply(get(c, cookie, &error), &std::free);
  std::free(error);
  return reply;
}

// A window that never takes the focus: WM_HINTS input false (flags bit 0,
// then the input field) without WM_TAKE_FOCUS among its protocols.
bool never_takes_focus(const std::vector<unsigned long>& fields, const x11::PropertyValue& protocols,
                       const Atoms& atoms) {
  const bool refuses_input = fields.size() >= 2 && (fields[0] & InputHint) && fields[1] == 0;
  return refuses_input && !has(protocols.items(), atoms.take_focus());
}

std::vector<WindowEntry> window_entries(Display* display, const std::vector<unsigned long>& handles,
                                        const Atoms& atoms, unsigned long current_desktop, pid_t own_pid) {
  xcb_connection_t* c = XGetXCBConnection(display);
  const auto root = static_cast<xcb_window_t>(DefaultRootWindow(display));
  std::vector<x11::PropertyRequest> requests;
  requests.reserve(handles.size() * (x11::kFactRequests + kExtras));
  for (const unsigned long handle : handles) {
    const auto facts = x11::window_fact_requests(display, handle);
    requests.insert(requests.end(), facts.begin(), facts.end());
    requests.push_back({handle, atoms.wm_desktop(), XA_CARDINAL, 1});
    requests.push_back({handle, atoms.window_type(), XA_ATOM, 64});
    requests.push_back({handle, atoms.protocols(), XA_ATOM, 64});
    requests.push_back({handle, atoms.frame_extents(), XA_CARDINAL, 4});
  }
  XFlush(display);
  std::vector<Pending> pending;
  pending.reserve(handles.size());
  for (const unsigned long handle : handles) {
    const auto window = static_cast<xcb_window_t>(handle);
    pending.push_back({xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
                       xcb_translate_coordinates(c, window, root, 0, 0)});
  }
  const auto values = x11::read_properties(display, requests);
  std::vector<WindowEntry> entries;
  entries.reserve(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const ::Window window = handles[i];
    const auto attributes = take(c, xcb_get_window_attributes_reply, pending[i].attributes);
    const auto geometry = take(c, xcb_get_geometry_reply, pending[i].geometry);
    const auto position = take(c, xcb_translate_coordinates_reply, pending[i].position);
    const std::span<const x11::PropertyValue> facts(values.data() + i * (x11::kFactRequests + kExtras),
                                                   x11::kFactRequests);
    const auto* extra = facts.data() + x11::kFactRequests;
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
      entries.push_back(WindowEntry::empty(window));
      continue;
    }
    const auto states = facts[4].items();
    if (has(states, atoms.state_hidden())) {
      entries.push_back(WindowEntry::empty(window));
      continue;
    }
    const auto desktop = extra[kDesktop].items();
    if (!desktop.empty() && current_desktop != kAllDesktops && desktop.front() != kAllDesktops &&
        desktop.front() != current_desktop) {
      entries.push_back(WindowEntry::empty(window));
      continue;
    }
    const x11::WindowFacts read = x11::window_facts_from(display, window, facts);
    WindowEntry entry;
    entry.window = window;
    entry.app = read.program;
    entry.class_name = read.class_name;
    entry.title = read.title;
    entry.script = read.script;
    entry.own_process = read.process == static_cast<std::uint32_t>(own_pid);
    entry.owners.assign(read.owners.begin(), read.owners.end());
    if (!read.published_pid) entry.client = x11::client_of(display, window);
    // The window lists its types in the order it prefers them; the first one
    // this desktop knows decides. Without one it is a normal window or, when
    // transient, a dialog: both application windows.
    const auto types = extra[kWindowType].items();
    const auto known = std::find_if(types.begin(), types.end(), [&](unsigned long type) {
      return type == atoms.normal_type() || type == atoms.dialog_type() || atoms.is_tool_type(type);
    });
    WindowStyle style;
    style.tool_window = (known != types.end() && atoms.is_tool_type(*known)) || has(states, atoms.skip_taskbar());
    style.no_activate = never_takes_focus(read.hints, extra[kProtocols], atoms);
    entry.app_window = is_app_window(style);
    if (position) {
      ScreenRect frame{position->dst_x, position->dst_y, position->dst_x + geometry->width,
                       position->dst_y + geometry->height};
      const auto extents = extra[kFrameExtents].items();
      if (extents.size() == 4) {  // left, right, top, bottom
        frame.left -= static_cast<std::int32_t>(extents[0]);
        frame.right += static_cast<std::int32_t>(extents[1]);
        frame.top -= static_cast<std::int32_t>(extents[2]);
        frame.bottom += static_cast<std::int32_t>(extents[3]);
      }
      entry.frame = frame;
    }
    entry.not_cloaked = true;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The active window, as the foreground watch last read it, else as the
// window manager says now.
::Window active_window(Display* display) {
  if (const auto known = x11::known_active_window()) return *known;
  const x11::PropertyRequest request[] = {
      {DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 1}};
  const auto items = x11::read_properties(display, request)[0].items();
  return items.empty() ? None : items.front();
}

class X11WindowSystem : public WindowSystem {
 public:
  std::vector<WindowEntry> top_level_windows() override {
    Display* display = x11::thread_display();
    if (!display) return {};
    const Atoms atoms(display);
    const ::Window root = DefaultRootWindow(display);
    const x11::PropertyRequest lists[] = {{root, atoms.stacking(), XA_WINDOW, 1UL << 16},
                                          {root, atoms.client_list(), XA_WINDOW, 1UL << 16},
                                          {root, atoms.current_desktop(), XA_CARDINAL, 1}};
    const auto values = x11::read_properties(display, lists);
    auto handles = values[0].items();
    if (handles.empty()) {
      handles = values[1].items();
    } else {
      std::reverse(handles.begin(), handles.end());  // bottom-to-top on the wire
    }
    const auto desktops = values[2].items();
    // Unknown, the current desktop lets every window pass, as all desktops do.
    const unsigned long current = desktops.empty() ? kAllDesktops : desktops.front();
    return window_entries(display, handles, atoms, current, getpid());
  }

  bool window_exists(WindowHandle window) override {
    Display* display = x11::thread_display();
    if (!display) return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0;
  }

  std::string window_process_name(WindowHandle window) override {
    Display* display = x11::thread_display();
    return display ? x11::window_program(display, window) : std::string();
  }

  std::string window_title(WindowHandle window) override {
    Display* display = x11::thread_display();
    return display ? x11::window_title(display, window) : std::string();
  }

  // The X server answers at once; there is no time-out to set.
  std::unique_ptr<AutomationClient> uia_client(std::chrono::milliseconds) override {
    if (!x11::thread_display()) return nullptr;
    return std::make_unique<X11Client>();
  }

  // The browser's frame as AT-SPI names it: the only place an incognito
  // window is marked.
  std::optional<std::string> root_view_name(AutomationClient&, WindowHandle window) override {
    Display* display = x11::thread_display();
    if (!display) return std::nullopt;
    const auto facts = x11::read_window_facts(display, window);
    return x11::atspi_tree().frame_name(facts.process, facts.title, active_window(display) == window,
                                        std::chrono::steady_clock::now() + kAtspiProbeTime);
  }

  // Empty when WM_CLASS is unset, which the rules read as no id at all.
  std::optional<std::string> window_app_id(WindowHandle window) override {
    Display* display = x11::thread_display();
    if (!display) return std::nullopt;
    return x11::window_class_name(display, window);
  }

  // The focused element of the window's application, as AT-SPI tells it.
  std::optional<bool> focus_is_password(AutomationClient&, WindowHandle window, SecretField secret_field) override {
    Display* display = x11::thread_display();
    if (!display) return std::nullopt;
    const std::uint32_t pid = x11::read_window_facts(display, window).process;
    return x11::atspi_tree().focus_is_password(pid, secret_field, std::chrono::steady_clock::now() + kAtspiProbeTime);
  }
};

}  // namespace

std::shared_ptr<WindowSystem> desktop_window_system() {
  static const auto system = std::make_shared<X11WindowSystem>();
  return system;
}

}  // namespace corvanth::os
