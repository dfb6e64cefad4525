#pragma once
// Telling a selecting gesture from a plain click when the left button comes
// up: a drag of 5 pixels or more on either axis from where the button went
// down, or a release within the double-click time after the previous one.
// Pure; the selection thread keeps the state.
#include <chrono>
#include <cstdint>
#include <optional>

#include "os/foreground.h"

namespace corvanth::selection {

// A drag moves the pointer this far on one axis at least.
inline constexpr std::int32_t kDragPixels = 5;

struct GestureState {
  os::Point press;                              // the last left press; (0, 0) until one came
  std::optional<std::uint32_t> last_release_ms;  // the input clock at the last left release
};

struct Release {
  bool moved = false;
  bool double_click = false;
  bool gesture() const { return moved || double_click; }
  bool operator==(const Release&) const = default;
};

void note_left_press(GestureState& state, os::Point at);

// Classifies a left release at `at` and `time_ms` (the input clock, which
// wraps: the gap is taken in 32 bits), then remembers it as the last one.
// The first release is never a double click; the gap must be strictly
// shorter than the double-click time.
Release classify_release(GestureState& state, os::Point at, std::uint32_t time_ms,
                         std::chrono::milliseconds double_click);

}  // namespace corvanth::selection
