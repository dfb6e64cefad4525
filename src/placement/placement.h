#pragma once
// Placing the program's small windows (the pill, the note, the card, the
// player) beside a point on the screen: the pointer or the corner of a
// selection. A window goes beside the point with a gap, to the other side of
// the point when it would cross the edge of the work area of the monitor
// there, and is held inside that work area.
//
// Positions are physical screen pixels; sizes given to size_and_place are
// logical pixels, all others physical. Any thread may call; the window
// operations go to the shell's main loop, and a failed one is ignored.
#include <cstdint>
#include <optional>
#include <string_view>

#include "os/foreground.h"
#include "os/monitors.h"
#include "placement/window_desk.h"

namespace corvanth {

// The answer of size_and_place: where the window went and its size, physical pixels.
struct PlacedRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PlacedRect&) const = default;
};

// Stands for "no work area known": edges so far out that nothing is flipped
// or moved (right and bottom at 1,073,741,823).
inline constexpr os::WorkArea kUnboundedArea{-1073741824, -1073741824, 2147483647u, 2147483647u};

// The work area of the monitor that holds the point, else of the monitor
// the window is on now, else nothing.
std::optional<os::WorkArea> monitor_work_area(WindowDesk& desk, std::string_view window, os::Point point);

// Where a window of `width` x `height` goes beside `point` within `area`: to
// the right of and below the point by the gaps when it fits there, otherwise
// on the other side; then held inside the area, so that a window larger
// than the area starts at its left or top edge. Saturates at the 32-bit range.
os::Point place_in(const os::WorkArea& area, os::Point point, std::int32_t gap_x, std::int32_t gap_y,
                   std::int32_t width, std::int32_t height);

// A logical length times the scale, rounded to the nearest pixel with
// halves away from zero; beyond the 32-bit range it saturates, and not a
// number gives 0.
std::int32_t to_physical(double logical, double scale);

// Moves the window beside the point (place_in with the work area there, or
// kUnboundedArea) and answers where it went.
os::Point place_near(WindowDesk& desk, std::string_view window, os::Point point, std::int32_t gap_x,
                     std::int32_t gap_y, std::int32_t width, std::int32_t height);

// The window's scale factor: its monitor's; 1.0 when it cannot be read.
double window_scale(WindowDesk& desk, std::string_view window);

// Sizes the window to `width` x `height` logical pixels at its scale, then
// places it beside the point; answers the place and the physical size.
PlacedRect size_and_place(WindowDesk& desk, std::string_view window, double width, double height, os::Point point,
                          std::int32_t gap_x, std::int32_t gap_y);

}  // namespace corvanth
