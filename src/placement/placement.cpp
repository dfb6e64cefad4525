/*
 * Works out where a small window goes beside a point and moves it there through the desk.
 * size_and_place reads the scale, converts the logical size, sizes the window and then calls
 * place_near, which finds the work area and leaves the arithmetic to place_in. The sums run in 64
 * bits and are narrowed at the end, so far-out points saturate instead of wrapping.
 */
#include "placement/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvanth {

namespace {

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// One axis of place_in: beside the point when the window ends on or before
// the far edge, else on the other side; then held inside [start, end).
std::int64_t place_axis(std::int64_t point, std::int64_t gap, std::int64_t size, std::int64_t start,
                        std::int64_t extent) {
  const std::int64_t end = start + extent;
  // With point 1900, gap 8, size 200 and an area of 0 to 1920, the near side would end at 2108, so
  // the window flips to 1900 - 8 - 200 = 1692.
  std::int64_t at = point + gap + size <= end ? point + gap : point - gap - size;
  if (at < start) return start;
  // The inner max covers a window larger than the area: size 2000 in 0 to 1920 gives -80, which
  // start replaces.
  return std::min(at, std::max(start, end - size));
}

}  // namespace

os::Point place_in(const os::WorkArea& area, os::Point point, std::int32_t gap_x, std::int32_t gap_y,
                   std::int32_t width, std::int32_t height) {
  return {saturate(place_axis(point.x, gap_x, width, area.left, area.width)),
          saturate(place_axis(point.y, gap_y, height, area.top, area.height))};
}

std::int32_t to_physical(double logical, double scale) {
  const double value = std::round(logical * scale);  // halves away from zero
  // Not a number fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // Compared as doubles before the cast, since converting an out-of-range double is undefined. In
  // range, 101 at scale 1.5 is 151.5 and becomes 152.
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::optional<os::WorkArea> monitor_work_area(WindowDesk& desk, std::string_view window, os::Point point) {
  if (auto monitor = desk.monitors.monitor_at(point)) return monitor->work_area;
  if (auto handle = desk.shell.native_handle(window)) {
    if (auto monitor = desk.monitors.monitor_of(*handle)) return monitor->work_area;
  }
  return std::nullopt;
}

os::Point place_near(WindowDesk& desk, std::string_view window, os::Point point, std::int32_t gap_x,
                     std::int32_t gap_y, std::int32_t width, std::int32_t height) {
  const os::WorkArea area = monitor_work_area(desk, window, point).value_or(kUnboundedArea);
  const os::Point at = place_in(area, point, gap_x, gap_y, width, height);
  desk.shell.set_position(window, at.x, at.y);
  return at;
}

double window_scale(WindowDesk& desk, std::string_view window) {
  const auto handle = desk.shell.native_handle(window);
  if (!handle) return 1.0;
  const auto monitor = desk.monitors.monitor_of(*handle);
  if (!monitor || !std::isfinite(monitor->scale) || monitor->scale <= 0) return 1.0;
  return monitor->scale;
}

PlacedRect size_and_place(WindowDesk& desk, std::string_view window, double width, double height, os::Point point,
                          std::int32_t gap_x, std::int32_t gap_y) {
  // Read before the move, so this is the scale of the monitor the window is on now.
  const double scale = window_scale(desk, window);
  const std::int32_t physical_width = to_physical(width, scale);
  const std::int32_t physical_height = to_physical(height, scale);
  desk.shell.set_size(window, std::max(0, physical_width), std::max(0, physical_height));
  const os::Point at = place_near(desk, window, point, gap_x, gap_y, physical_width, physical_height);
  return {at.x, at.y, physical_width, physical_height};
}

}  // namespace corvanth
