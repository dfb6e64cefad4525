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
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "os/window_list.h"
#include "os/x11/accessibility_atspi.h"
#include "os/x11/connection.h"
#include "os/x11/utf8.h"
#include "os/x11/window_facts.h"

namespace corvanth::os {

namespace {

// Stands for the calling thread's own X connection (thread_display), which
// lives until the thread ends.
class X11Client : public AutomationClient {};

// A property of 32-bit items (CARDINAL, ATOM, WINDOW), as Xlib hands them back.
std::vector<unsigned long> read_items(Display* display, ::Window window, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display, window, name, 0, 1L << 16, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && actual == type && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

std::optional<unsigned long> read_cardinal(Display* display, ::Window window, Atom name) {
  const auto items = read_items(display, window, name, XA_CARDINAL);
  if (items.empty()) return std::nullopt;
  return items.front();
}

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

bool never_takes_focus(Display* display, ::Window window, const Atoms& atoms) {
  XWMHints* hints = XGetWMHints(display, window);
  if (!hints) return false;
  const bool refuses_input = (hints->flags & InputHint) && !hints->input;
  XFree(hints);
  if (!refuses_input) return false;
  Atom* protocols = nullptr;
  int count = 0;
  bool take_focus = false;
  if (XGetWMProtocols(display, window, &protocols, &count) && protocols) {
    take_focus = std::find(protocols, protocols + count, atoms.take_focus()) != protocols + count;
    XFree(protocols);
  }
  return !take_focus;
}

WindowStyle window_style(Display* display, ::Window window, const Atoms& atoms,
                         const std::vector<unsigned long>& states) {
  WindowStyle style;
  const auto types = read_items(display, window, atoms.window_type(), XA_ATOM);
  // The window lists its types in the order it prefers them; the first one
  // this desktop knows decides. Without one it is a normal window or, when
  // transient, a dialog: both application windows.
  const auto known = std::find_if(types.begin(), types.end(), [&](unsigned long type) {
    return type == atoms.normal_type() || type == atoms.dialog_type() || atoms.is_tool_type(type);
  });
  style.tool_window = (known != types.end() && atoms.is_tool_type(*known)) || has(states, atoms.skip_taskbar());
  style.no_activate = never_takes_focus(display, window, atoms);
  return style;
}

std::optional<ScreenRect> window_frame(Display* display, ::Window window, const Atoms& atoms,
                                       const XWindowAttributes& attributes) {
  int x = 0;
  int y = 0;
  ::Window child = None;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  ScreenRect frame{x, y, x + attributes.width, y + attributes.height};
  const auto extents = read_items(display, window, atoms.frame_extents(), XA_CARDINAL);
  if (extents.size() == 4) {  // left, right, top, bottom
    frame.left -= static_cast<std::int32_t>(extents[0]);
    frame.right += static_cast<std::int32_t>(extents[1]);
    frame.top -= static_cast<std::int32_t>(extents[2]);
    frame.bottom += static_cast<std::int32_t>(extents[3]);
  }
  return frame;
}

WindowEntry window_entry(Display* display, ::Window window, const Atoms& atoms,
                         std::optional<unsigned long> current_desktop, pid_t own_pid) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    return WindowEntry::empty(window);
  }
  const auto states = read_items(display, window, atoms.wm_state(), XA_ATOM);
  if (has(states, atoms.state_hidden())) return WindowEntry::empty(window);
  const auto desktop = read_cardinal(display, window, atoms.wm_desktop());
  if (desktop && current_desktop && *desktop != kAllDesktops && *desktop != *current_desktop) {
    return WindowEntry::empty(window);
  }

  WindowEntry entry;
  entry.window = window;
  entry.app = x11::window_program(display, window);
  entry.class_name = x11::window_class_name(display, window);
  entry.title = x11::window_title(display, window);
  entry.own_process = x11::window_pid(display, window) == own_pid;
  entry.app_window = is_app_window(window_style(display, window, atoms, states));
  entry.frame = window_frame(display, window, atoms, attributes);
  entry.not_cloaked = true;
  return entry;
}

class X11WindowSystem : public WindowSystem {
 public:
  std::vector<WindowEntry> top_level_windows() override {
    Display* display = x11::thread_display();
    if (!display) return {};
    const Atoms atoms(display);
    const ::Window root = DefaultRootWindow(display);
    auto handles = read_items(display, root, atoms.stacking(), XA_WINDOW);
    if (handles.empty()) {
      handles = read_items(display, root, atoms.client_list(), XA_WINDOW);
    } else {
      std::reverse(handles.begin(), handles.end());  // bottom-to-top on the wire
    }
    const auto current = read_cardinal(display, root, atoms.current_desktop());
    const pid_t own = getpid();
    std::vector<WindowEntry> entries;
    entries.reserve(handles.size());
    for (const unsigned long handle : handles) {
      entries.push_back(window_entry(display, handle, atoms, current, own));
    }
    return entries;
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
    const auto published = x11::window_pid(display, window);
    const std::uint32_t pid =
        published ? static_cast<std::uint32_t>(*published) : x11::client_process(display, window);
    const std::string title = x11::window_title(display, window);
    return x11::atspi_tree().frame_name(pid, title, std::chrono::steady_clock::now() + kAtspiProbeTime);
  }

  // Empty when WM_CLASS is unset, which the rules read as no id at all.
  std::optional<std::string> window_app_id(WindowHandle window) override {
    Display* display = x11::thread_display();
    if (!display) return std::nullopt;
    return x11::window_class_name(display, window);
  }

  // The focused element of the window's application, as AT-SPI tells it.
  std::optional<bool> focus_is_password(AutomationClient&, WindowHandle window) override {
    Display* display = x11::thread_display();
    if (!display) return std::nullopt;
    const auto published = x11::window_pid(display, window);
    const std::uint32_t pid =
        published ? static_cast<std::uint32_t>(*published) : x11::client_process(display, window);
    return x11::atspi_tree().focus_is_password(pid, std::chrono::steady_clock::now() + kAtspiProbeTime);
  }
};

}  // namespace

std::shared_ptr<WindowSystem> desktop_window_system() {
  static const auto system = std::make_shared<X11WindowSystem>();
  return system;
}

}  // namespace corvanth::os
