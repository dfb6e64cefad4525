#pragma once
// The rules of where the player window goes: how each command changes the
// placement state, clamping into a monitor's work area, the nearest monitor
// to a remembered bubble home, the bubble's corner and the drop correction.
// Pure: no lock, no window.
#include <cstdint>
#include <optional>
#include <vector>

#include "player/player.h"

namespace corvanth {

// A monitor's work area, physical pixels.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WorkArea&) const = default;
};

// What clamps against when no monitor is known: leaves any real position alone.
inline constexpr WorkArea kUnbounded{-1073741824, -1073741824, 2147483647, 2147483647};

inline constexpr double kMinLogicalWidth = 60, kMaxLogicalWidth = 1200;
inline constexpr double kMinLogicalHeight = 60, kMaxLogicalHeight = 1600;
inline constexpr double kBubbleMargin = 4;   // logical pixels from the right and bottom edges
inline constexpr std::int32_t kMaxDragOffset = 200;  // physical pixels on either axis

// Left or top edge for a window larger than the area.
ScreenPair clamp_into(ScreenPair at, std::int32_t width, std::int32_t height, const WorkArea& area);
// Into the area nearest the window's centre (the first on a tie); unchanged with no areas.
ScreenPair clamp_to_nearest_monitor(ScreenPair at, std::int32_t width, std::int32_t height,
                                    const std::vector<WorkArea>& areas);
// The bubble's place with no home: the work area's bottom-right corner, the margin in.
ScreenPair bubble_corner(const WorkArea& area, std::int32_t width, std::int32_t height, std::int32_t margin);
// Half away from zero, saturating to 32 bits.
std::int32_t round_pixels(double value);

enum class FitAction {
  KeepOnScreen,  // move_on_monitor by nothing
  Restore,       // back to the place kept in the new placement
  BecomeBubble,  // to the bubble home or corner
  NearPoint,     // place_near the selection point
};
struct FitStep {
  Placement after;
  FitAction action;
};
// player_fit: `outer` is the window's position before the fit.
FitStep fit_step(const Placement& before, bool bubble, ScreenPair outer);
Placement drag_step(const Placement& before);
Placement pinned_step(const Placement& before, bool pinned);

// The correction a drop adds back: the distance the pointer travelled from
// the press before the system's drag began. None unless each axis is within
// the limit and not both are 0, or when a read is missing.
std::optional<ScreenPair> drag_offset(std::optional<ScreenPair> pointer, std::optional<std::pair<double, double>> press,
                                      std::optional<ScreenPair> inner, std::optional<double> scale);

}  // namespace corvanth
