/*
 * Tells which windows count as application windows and whether two rectangles share area; merely
 * touching edges do not overlap.
 */
#include "window_info/window_entry.h"

namespace corvanth {

bool overlaps(const ScreenRect& a, const ScreenRect& b) {
  return a.right > b.left && b.right > a.left && b.bottom > a.top && a.bottom > b.top;
}

bool is_app_window(const WindowStyle& style) {
  if (style.no_activate || style.tool_window) return false;
  return !style.owned || style.app_window;
}

}  // namespace corvanth
