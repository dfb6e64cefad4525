/*
 * Tells drags and double clicks from plain clicks by measuring each release against the stored
 * press position and the time of the release before it.
 */
#include "selection/gestures.h"

#include <cstdlib>

namespace corvanth::selection {

void note_left_press(GestureState& state, os::Point at) { state.press = at; }

Release classify_release(GestureState& state, os::Point at, std::uint32_t time_ms,
                         std::chrono::milliseconds double_click) {
  Release release;
  // 64-bit differences: a press at INT32_MIN and a release at INT32_MAX must not overflow.
  const std::int64_t dx = std::llabs(std::int64_t{at.x} - state.press.x);
  const std::int64_t dy = std::llabs(std::int64_t{at.y} - state.press.y);
  release.moved = dx >= kDragPixels || dy >= kDragPixels;
  if (state.last_release_ms) {
    // Unsigned subtraction stays right when the millisecond counter wraps: 5 after 4294967290 is a
    // gap of 11.
    const std::uint32_t gap = time_ms - *state.last_release_ms;
    release.double_click = double_click.count() > 0 && std::int64_t{gap} < double_click.count();
  }
  state.last_release_ms = time_ms;
  return release;
}

}  // namespace corvanth::selection
