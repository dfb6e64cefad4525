#pragma once
// The desktop's monitors: where each one is, the part of it that windows may
// use (its work area: without the taskbar, panels and other docked bars) and
// how many physical pixels one logical pixel takes there.
//
// Any thread may ask; each backend answers from the calling thread's own
// connection to the desktop, never through the shell's.
#include <cstdint>
#include <optional>
#include <vector>

#include "os/foreground.h"

namespace corvanth::os {

// Physical screen pixels. The right edge is left + width and the bottom edge
// top + height; both lie just outside the area.
struct WorkArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WorkArea&) const = default;
};

struct Monitor {
  WorkArea bounds;     // the whole monitor
  WorkArea work_area;  // within bounds
  double scale = 1.0;  // physical pixels per logical pixel
  bool operator==(const Monitor&) const = default;
};

class Monitors {
 public:
  virtual ~Monitors() = default;
  // The monitor that holds the point; nothing when no monitor does or the
  // desktop cannot be asked.
  virtual std::optional<Monitor> monitor_at(Point point) = 0;
  // The monitor a window is on now: the one it overlaps most, else the
  // nearest. Nothing when the window is gone or the desktop cannot be asked.
  virtual std::optional<Monitor> monitor_of(WindowHandle window) = 0;
  // Every monitor, in the order the desktop lists them; empty on failure.
  virtual std::vector<Monitor> monitors() = 0;
};

Monitors& system_monitors();

}  // namespace corvanth::os
