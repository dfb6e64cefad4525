#pragma once
// One top-level window of the window list, with the facts that Ask and the
// snip's private-window verdict need.
#include <cstdint>
#include <optional>
#include <string>

#include "os/foreground.h"
#include "private_window/rules.h"

namespace corvanth {

// Screen pixels; right and bottom lie just outside.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// True when the rectangles share an area; rectangles that only touch do not.
bool overlaps(const ScreenRect& a, const ScreenRect& b);

struct WindowEntry {
  std::string app;  // program name; empty when unreadable
  std::string class_name;
  std::string title;
  WindowProbe probe;  // absent facts until the window is probed
  os::WindowHandle window = 0;
  std::optional<ScreenRect> frame;  // the visible frame, else the window rectangle
  bool own_process = false;
  bool not_cloaked = false;  // set on every full entry
  bool app_window = false;
  bool focus_is_password = false;  // set only by a password probe of this entry

  // A hidden, minimised or cloaked window: only its handle is kept.
  static WindowEntry empty(os::WindowHandle window) {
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

bool is_app_window(const WindowStyle& style);

}  // namespace corvanth
