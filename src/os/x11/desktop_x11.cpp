// The foreground window's facts and the pointer on X11, read through the
// window manager's EWMH properties on the calling thread's own connection.
#include <X11/Xatom.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "os/foreground.h"
#include "os/x11/clipboard_x11.h"
#include "os/x11/connection.h"
#include "os/x11/window_facts.h"

namespace corvanth::os::x11 {

namespace {

// Terminal emulators, by WM_CLASS class (compared without letter case).
// They are what a console is on Windows: Ctrl+C there interrupts the
// program running inside, so no copy key is ever pressed in them.
bool is_terminal_class(std::string_view window_class) {
  static constexpr std::array<std::string_view, 22> terminals = {
      "xterm",          "uxterm",     "urxvt",          "rxvt",           "gnome-terminal", "konsole",
      "xfce4-terminal", "mate-terminal", "lxterminal",  "qterminal",      "terminator",     "tilix",
      "alacritty",      "kitty",      "foot",           "st-256color",    "st",             "terminology",
      "org.wezfurlong.wezterm", "kgx", "ptyxis",        "guake"};
  std::string lower(window_class);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(terminals.begin(), terminals.end(), lower) != terminals.end();
}

::Window active_window(Display* dpy) {
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  ::Window window = None;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), active, 0, 1, False, XA_WINDOW, &type, &format, &items, &after,
                         &data) == Success &&
      data && format == 32 && items == 1) {
    window = static_cast<::Window>(*reinterpret_cast<long*>(data));
  }
  if (data) XFree(data);
  return window;
}

// Full screen stands in for the "busy / presentation" notification states.
bool is_full_screen(Display* dpy, ::Window window) {
  const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
  const Atom full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy, window, state, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) ==
          Success &&
      data && format == 32) {
    const long* atoms = reinterpret_cast<const long*>(data);
    found = std::find(atoms, atoms + items, static_cast<long>(full)) != atoms + items;
  }
  if (data) XFree(data);
  return found;
}

class X11Desktop final : public Desktop {
 public:
  ForegroundFacts foreground() override {
    ForegroundFacts facts;
    Display* dpy = thread_display();
    if (!dpy) return facts;
    const ::Window window = active_window(dpy);
    if (window == None) return facts;
    facts.window = window;
    facts.app = window_program(dpy, window);
    facts.title = window_title(dpy, window);
    facts.class_name = window_class_name(dpy, window);
    facts.quiet = is_full_screen(dpy, window);
    facts.console = is_terminal_class(facts.class_name);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus != None && focus != PointerRoot) facts.focus = focus;
    take_last_error(dpy);  // a window that closed meanwhile leaves empty facts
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
    Display* dpy = thread_display();
    if (!dpy || window == 0) return 0;
    const auto handle = static_cast<::Window>(window);
    const auto published = window_pid(dpy, handle);
    const std::uint32_t pid = published ? static_cast<std::uint32_t>(*published) : client_process(dpy, handle);
    take_last_error(dpy);
    return pid;
  }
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
