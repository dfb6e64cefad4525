#pragma once
// The foreground window and the facts needed to hand it back: which window
// is in front, whose a window is, whether it can still take the foreground,
// and the request to bring it there.
//
// Any thread may ask; each backend answers from the calling thread's own
// connection to the desktop. A window handle is a plain value: the desktop
// may give a number of a destroyed window to a new one, so whoever keeps a
// handle for later keeps its owner too and compares before using it.
#include <cstdint>
#include <optional>
#include <string>

#include "os/foreground.h"

namespace corvanth::os {

// The process and thread that made a window. X11 knows no threads: 0 there.
struct WindowOwner {
  std::uint32_t process = 0;
  std::uint32_t thread = 0;
  bool operator==(const WindowOwner&) const = default;
};

struct WindowState {
  bool exists = false;
  bool visible = false;    // shown (X11: viewable)
  bool minimized = false;  // X11: iconic or _NET_WM_STATE_HIDDEN
  bool operator==(const WindowState&) const = default;
};

class WindowFocus {
 public:
  virtual ~WindowFocus() = default;
  // The foreground (active) window; 0 when there is none.
  virtual WindowHandle foreground_window() = 0;
  // The top-level window that holds `window` (Windows: GetAncestor's root;
  // X11: the client window of the top-level frame); 0 when it cannot be found.
  virtual WindowHandle root_window(WindowHandle window) = 0;
  // Nothing when the window is gone or its process cannot be told.
  virtual std::optional<WindowOwner> owner(WindowHandle window) = 0;
  virtual std::uint32_t own_process() = 0;
  // The window's class name (X11: the class part of WM_CLASS); empty when unreadable.
  virtual std::string class_name(WindowHandle window) = 0;
  // True for the desktop's own surfaces that class names cannot tell: on X11
  // the desktop, docks and panels, menus, tooltips and notifications by
  // their window type. Always false on Windows, whose class names tell them.
  virtual bool is_desktop_surface(WindowHandle window) = 0;
  virtual WindowState state(WindowHandle window) = 0;
  // Asks the desktop to make the window the foreground window. False when it
  // refused (Windows: SetForegroundWindow failed); X11 window managers answer
  // later if at all, so a request sent counts as taken.
  virtual bool set_foreground(WindowHandle window) = 0;
};

WindowFocus& system_window_focus();

}  // namespace corvanth::os
