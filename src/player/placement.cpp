/*
 * Holds the player window's placement arithmetic and the steps of its placement state. fit_step,
 * drag_step and pinned_step take the state before a command and answer the state after it, and the
 * caller stores that and moves the window. The clamping functions do their sums in 64 bits, so
 * positions near the 32-bit limits don't wrap on the way.
 */
#include "player/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvanth {

namespace {

std::int32_t clamp_axis(std::int64_t at, std::int64_t size, std::int64_t start, std::int64_t length) {
  if (at < start) return static_cast<std::int32_t>(start);
  // When the window is longer than the area, start + length - size falls before start, and the max
  // puts it back at start.
  return static_cast<std::int32_t>(std::min(at, std::max(start, start + length - size)));
}

}  // namespace

std::int32_t round_pixels(double value) {
  // True for not a number alone, which has no defined conversion to an integer.
  if (!(value == value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

ScreenPair clamp_into(ScreenPair at, std::int32_t width, std::int32_t height, const WorkArea& area) {
  return {clamp_axis(at.first, width, area.x, area.width), clamp_axis(at.second, height, area.y, area.height)};
}

ScreenPair clamp_to_nearest_monitor(ScreenPair at, std::int32_t width, std::int32_t height,
                                    const std::vector<WorkArea>& areas) {
  if (areas.empty()) return at;
  const std::int64_t cx = std::int64_t{at.first} + width / 2;
  const std::int64_t cy = std::int64_t{at.second} + height / 2;
  const WorkArea* nearest = nullptr;
  std::int64_t best = 0;
  for (const WorkArea& area : areas) {
    // An area with no extent counts as one pixel, so the distance below still has a pixel to
    // measure to.
    const std::int64_t w = std::max<std::int64_t>(area.width, 1), h = std::max<std::int64_t>(area.height, 1);
    // Counts pixels from the centre to the area's nearest pixel, 0 when inside. For an area of x 0
    // and width 1920 the last pixel is 1919, so a centre at 2000 gives 2001 - 1920 = 81.
    const std::int64_t dx = std::max({std::int64_t{area.x} - cx, cx + 1 - (area.x + w), std::int64_t{0}});
    const std::int64_t dy = std::max({std::int64_t{area.y} - cy, cy + 1 - (area.y + h), std::int64_t{0}});
    const std::int64_t distance = dx * dx + dy * dy;
    if (!nearest || distance < best) {
      nearest = &area;
      best = distance;
    }
  }
  return clamp_into(at, width, height, *nearest);
}

ScreenPair bubble_corner(const WorkArea& area, std::int32_t width, std::int32_t height, std::int32_t margin) {
  const std::int64_t x = std::int64_t{area.x} + area.width - width - margin;
  const std::int64_t y = std::int64_t{area.y} + area.height - height - margin;
  // The clamp matters when the area is too small for bubble and margin. With room, an area 1920
  // wide, a bubble of 64 and a margin of 4 give x = 1852.
  return {clamp_axis(x, width, area.x, area.width), clamp_axis(y, height, area.y, area.height)};
}

// A Bubble placement carries the card's old position, not the bubble's: it is stored from `outer`
// on shrinking and handed to Restore on growing back. AtSelection and Restore survive a refit of
// the card, so the card goes to the same point again when its size changes.
FitStep fit_step(const Placement& before, bool bubble, ScreenPair outer) {
  using K = Placement::Kind;
  if (before.kind == K::Bubble) {
    if (bubble) return {before, FitAction::KeepOnScreen};
    // Back to the card's place from before it shrank.
    return {Placement::restore(before.x, before.y), FitAction::Restore};
  }
  if (bubble) return {Placement::bubble(outer.first, outer.second), FitAction::BecomeBubble};
  switch (before.kind) {
    case K::AtSelection: return {before, FitAction::NearPoint};
    case K::Restore: return {before, FitAction::Restore};
    default: return {before, FitAction::KeepOnScreen};
  }
}

Placement drag_step(const Placement& before) {
  // A dragged bubble keeps its state, because replacing it would lose the place the card returns
  // to.
  return before.kind == Placement::Kind::Bubble ? before : Placement::moved();
}

Placement pinned_step(const Placement& before, bool pinned) {
  // Pinning releases the card from its selection point, so later fits keep it where it stands.
  // Unpinning doesn't bring the point back.
  return pinned && before.kind == Placement::Kind::AtSelection ? Placement::moved() : before;
}

std::optional<ScreenPair> drag_offset(std::optional<ScreenPair> pointer, std::optional<std::pair<double, double>> press,
                                      std::optional<ScreenPair> inner, std::optional<double> scale) {
  if (!pointer || !press || !inner || !scale) return std::nullopt;
  if (!std::isfinite(press->first) || !std::isfinite(press->second)) return std::nullopt;
  if (!std::isfinite(*scale) || *scale <= 0) return std::nullopt;
  // Inner position plus scaled press is where the press landed on the screen. With inner 400,
  // press 80 at scale 1.25 and the pointer at 512, that is 512 - (400 + 100) = 12.
  const std::int64_t dx =
      std::int64_t{pointer->first} - (std::int64_t{inner->first} + round_pixels(press->first * *scale));
  const std::int64_t dy =
      std::int64_t{pointer->second} - (std::int64_t{inner->second} + round_pixels(press->second * *scale));
  if (std::llabs(dx) > kMaxDragOffset || std::llabs(dy) > kMaxDragOffset || (dx == 0 && dy == 0)) return std::nullopt;
  return ScreenPair{static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
}

}  // namespace corvanth
