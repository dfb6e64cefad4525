#pragma once
// The foreground window and the pointer, as the desktop reports them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvanth::os {

// A window as a plain value (HWND or X11 Window id); nothing here owns it.
using WindowHandle = std::uint64_t;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// What a window that owns the foreground window is called: the window it
// is transient for, its client leader, its window group, and where it
// publishes no process, the other windows of the X client that made it.
// `app` and `script` are empty where it is the foreground window's own
// process.
struct OwnerNames {
  std::string app;
  std::string instance_name;
  std::string class_name;
  std::string title;
  std::string script;  // the script its interpreter runs (ForegroundFacts::script)
  bool operator==(const OwnerNames&) const = default;
};

// The foreground window's facts as the system gives them. The title is
// whole; foreground_window (selection/foreground.h) trims and shortens it.
struct ForegroundFacts {
  std::string app;    // image stem of the window's process; empty when unreadable
  std::string title;  // the whole title
  std::string class_name;
  WindowHandle window = 0;               // 0 when no window is in the foreground
  std::optional<WindowHandle> focus;     // the focused window of that window's thread
  bool quiet = false;                    // full screen or presentation mode
  bool console = false;                  // a console or terminal window
  std::string instance_name;             // X11: WM_CLASS's instance (class_name is its class); else empty
  std::vector<OwnerNames> owners;        // X11: its owners' names (above); else empty
  // X11: the path of the script the process runs when it is an interpreter
  // (tclsh, python3…), from its command line; else empty. Told to the
  // password-manager rule only: `app` stays the interpreter's.
  std::string script;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual ForegroundFacts foreground() = 0;
  // The pointer in screen pixels; nothing when it cannot be read.
  virtual std::optional<Point> pointer_position() = 0;
  // The caret height in pixels of the foreground window's thread; 0 when
  // there is no caret or it cannot be read.
  virtual int caret_height() = 0;
  // The process of a window, when it can be told (0 unknown).
  virtual std::uint32_t window_process(WindowHandle window) = 0;
};

Desktop& system_desktop();

}  // namespace corvanth::os
