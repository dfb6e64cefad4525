// Where the player window goes: the placement state over every command,
// clamping, the nearest monitor, the bubble's corner and the drop correction.
#include <gtest/gtest.h>

#include <cmath>

#include "player/placement.h"

namespace corvanth {
namespace {

TEST(PlayerPlacement, StateTable) {
  const Placement at = Placement::at_selection(10, 20), moved = Placement::moved(), restore = Placement::restore(30, 40),
                  bubble = Placement::bubble(50, 60);
  const ScreenPair outer{7, 8};
  struct Case {
    Placement before;
    bool bubble;
    Placement after;
    FitAction action;
  } fits[] = {
      {bubble, true, bubble, FitAction::KeepOnScreen},
      {bubble, false, Placement::restore(50, 60), FitAction::Restore},
      {at, true, Placement::bubble(7, 8), FitAction::BecomeBubble},
      {moved, true, Placement::bubble(7, 8), FitAction::BecomeBubble},
      {restore, true, Placement::bubble(7, 8), FitAction::BecomeBubble},
      {at, false, at, FitAction::NearPoint},
      {moved, false, moved, FitAction::KeepOnScreen},
      {restore, false, restore, FitAction::Restore},
  };
  for (const Case& c : fits) {
    FitStep step = fit_step(c.before, c.bubble, outer);
    EXPECT_EQ(step.after, c.after) << static_cast<int>(c.before.kind) << c.bubble;
    EXPECT_EQ(step.action, c.action) << static_cast<int>(c.before.kind) << c.bubble;
  }
  EXPECT_EQ(drag_step(at), moved);
  EXPECT_EQ(drag_step(restore), moved);
  EXPECT_EQ(drag_step(bubble), bubble);
  EXPECT_EQ(pinned_step(at, true), moved);
  EXPECT_EQ(pinned_step(restore, true), restore);
  EXPECT_EQ(pinned_step(bubble, true), bubble);
  EXPECT_EQ(pinned_step(at, false), at);
}

TEST(PlayerPlacement, Clamping) {
  const WorkArea screen{0, 0, 1920, 1040};
  EXPECT_EQ(clamp_into({1900, 1000}, 60, 60, screen), (ScreenPair{1860, 980}));
  EXPECT_EQ(clamp_into({-5, -5}, 60, 60, screen), (ScreenPair{0, 0}));
  EXPECT_EQ(clamp_into({500, 500}, 3000, 2000, screen), (ScreenPair{0, 0})) << "larger than the area: its left and top";
  EXPECT_EQ(clamp_into({123, -456}, 60, 60, kUnbounded), (ScreenPair{123, -456}));
  // The first shrink with no home on a 1920 x 1040 work area.
  EXPECT_EQ(bubble_corner(screen, 60, 60, 4), (ScreenPair{1856, 976}));
  // A far home: the second monitor is nearer.
  const std::vector<WorkArea> two{{0, 0, 1920, 1040}, {1920, 0, 1920, 1040}};
  EXPECT_EQ(clamp_to_nearest_monitor({5000, 5000}, 60, 60, two), (ScreenPair{3780, 980}));
  // Equally near: the first in the list.
  const std::vector<WorkArea> apart{{0, 0, 100, 100}, {301, 0, 100, 100}};
  EXPECT_EQ(clamp_to_nearest_monitor({170, 0}, 60, 60, apart), (ScreenPair{40, 0}));
  EXPECT_EQ(clamp_to_nearest_monitor({170, 0}, 60, 60, {}), (ScreenPair{170, 0}));
  // Scale 1.5: 300 x 101 logical is 450 x 152 physical, the margin 6.
  EXPECT_EQ(round_pixels(101 * 1.5), 152);
  EXPECT_EQ(round_pixels(4 * 1.5), 6);
  EXPECT_EQ(round_pixels(-2.5), -3);
  EXPECT_EQ(round_pixels(1e300), 2147483647);
}

TEST(PlayerPlacement, DropCorrection) {
  using Press = std::pair<double, double>;
  const ScreenPair inner{100, 200};
  EXPECT_EQ(drag_offset(ScreenPair{115, 205}, Press{10, 3}, inner, 1.0), (ScreenPair{5, 2}));
  // 3 x 1.5 = 4.5 rounds to 5.
  EXPECT_EQ(drag_offset(ScreenPair{118, 206}, Press{10, 3}, inner, 1.5), (ScreenPair{3, 1}));
  EXPECT_EQ(drag_offset(ScreenPair{309, 200}, Press{9, 0}, inner, 1.0), (ScreenPair{200, 0}));
  EXPECT_EQ(drag_offset(ScreenPair{310, 200}, Press{9, 0}, inner, 1.0), std::nullopt) << "201 pixels";
  EXPECT_EQ(drag_offset(ScreenPair{109, 401}, Press{9, 0}, inner, 1.0), std::nullopt) << "201 pixels down";
  EXPECT_EQ(drag_offset(ScreenPair{110, 203}, Press{10, 3}, inner, 1.0), std::nullopt) << "no movement";
  EXPECT_EQ(drag_offset(ScreenPair{110, 203}, std::nullopt, inner, 1.0), std::nullopt);
  EXPECT_EQ(drag_offset(std::nullopt, Press{1, 1}, inner, 1.0), std::nullopt);
  EXPECT_EQ(drag_offset(ScreenPair{110, 203}, Press{NAN, 3}, inner, 1.0), std::nullopt);
  EXPECT_EQ(drag_offset(ScreenPair{110, 203}, Press{1, 3}, inner, 0.0), std::nullopt);
  EXPECT_EQ(drag_offset(ScreenPair{110, 203}, Press{1, 3}, std::nullopt, 1.0), std::nullopt);
}

}  // namespace
}  // namespace corvanth
