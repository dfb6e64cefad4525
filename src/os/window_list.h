#pragma once
// The desktop's top-level windows and the slow facts that browsers expose
// about their windows, with the records they are told in. One implementation
// per desktop (x11, win32) plus a fake beside the tests; the rules that use
// them live in window_info/ and private_window/.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/accessibility.h"
#include "os/foreground.h"

namespace corvanth::os {

// Screen pixels; right and bottom lie just outside.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// True when the rectangles share an area; rectangles that only touch do not.
inline bool overlaps(const ScreenRect& a, const ScreenRect& b) {
  return a.right > b.left && b.right > a.left && b.bottom > a.top && a.bottom > b.top;
}

// What was learned about one browser window. A Chromium-family window is
// asked only for the name of its root view, a Firefox-family window only for
// its app user model id; a window never probed has both absent.
struct WindowProbe {
  std::optional<std::string> root_name;
  std::optional<std::string> aumid;
  bool operator==(const WindowProbe&) const = default;
};

// One top-level window of the window list, with the facts that Ask and the
// snip's private-window verdict need.
struct WindowEntry {
  std::string app;  // program name; empty when unreadable
  std::string class_name;
  std::string title;
  WindowProbe probe;  // absent facts until the window is probed
  WindowHandle window = 0;
  std::optional<ScreenRect> frame;  // the visible frame, else the window rectangle
  bool own_process = false;
  bool not_cloaked = false;  // set on every full entry
  bool app_window = false;
  bool focus_is_password = false;  // set only by a password probe of this entry
  // The windows this one names as its owners (X11: the one it is transient
  // for, its client leader, its window group); and, where the window
  // publishes no process (X11's _NET_WM_PID), the X client that made it,
  // shared by that client's windows (0 otherwise). A password manager's
  // dialog is told by them.
  std::vector<WindowHandle> owners;
  std::uint64_t client = 0;
  // X11: the script the window's process runs when it is an interpreter
  // (ForegroundFacts::script); else empty.
  std::string script;

  // A hidden, minimised or cloaked window: only its handle is kept.
  static WindowEntry empty(WindowHandle window) {
    WindowEntry entry;
    entry.window = window;
    return entry;
  }
  bool operator==(const WindowEntry&) const = default;
};

// The style facts that decide whether a window counts as an application
// window, in the desktop's terms: a window that never takes activation, a
// tool window, an owned window, and an owned window asking for a taskbar
// button all the same.
struct WindowStyle {
  bool no_activate = false;
  bool tool_window = false;
  bool owned = false;
  bool app_window = false;
};

inline bool is_app_window(const WindowStyle& style) {
  if (style.no_activate || style.tool_window) return false;
  return !style.owned || style.app_window;
}

// The accessibility connection that one thread prepares for itself (UI
// Automation on Windows, an X connection of its own on Linux). Never shared
// between threads; released with the object.
class AutomationClient {
 public:
  virtual ~AutomationClient() = default;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Every top-level window, topmost first. A hidden, minimised or cloaked
  // window is an empty entry that keeps its handle.
  virtual std::vector<WindowEntry> top_level_windows() = 0;

  // Whether the window still exists (IsWindow; on X11, the server still
  // knows it).
  virtual bool window_exists(WindowHandle window) = 0;

  // A window's program name and title; empty when unreadable.
  virtual std::string window_process_name(WindowHandle window) = 0;
  virtual std::string window_title(WindowHandle window) = 0;

  // Prepares accessibility on the calling thread, with the given time-out for
  // each call it makes; nothing when that cannot be done.
  virtual std::unique_ptr<AutomationClient> uia_client(std::chrono::milliseconds timeout) = 0;

  // The name of a Chromium-family window's root view; absent when anything
  // fails or there is none.
  virtual std::optional<std::string> root_view_name(AutomationClient& client, WindowHandle window) = 0;

  // The application identity the window declares (the app user model id of
  // its property store); absent when it cannot be read. May be empty.
  virtual std::optional<std::string> window_app_id(WindowHandle window) = 0;

  // Whether the focused element inside this window is a password field, or
  // a text field `secret_field` tells a secret by what the tree says of it
  // (a password shown in the clear); nothing when that cannot be told.
  virtual std::optional<bool> focus_is_password(AutomationClient& client, WindowHandle window,
                                                SecretField secret_field) = 0;
};

// This desktop's implementation; lives for the whole run.
std::shared_ptr<WindowSystem> desktop_window_system();

}  // namespace corvanth::os
