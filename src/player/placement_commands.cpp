/*
 * Carries out the player page's placement commands: it reads the window's geometry from the shell,
 * asks the placement rules for the next state, and moves the window. The Player holds what passes
 * from one command to the next: the placement, the bubble flag and home, and the drag offset that
 * player_drag leaves for player_dropped. install_placement_commands unpacks the arguments of each
 * call and hands them to the functions above it. report_pressed_outside works the other way,
 * telling the page of a press that missed the program's windows.
 */
#include "player/placement_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "dispatch/dispatcher.h"
#include "player/player_file.h"
#include "support/stage_trace.h"

namespace corvanth {

namespace {

// The monitor is chosen by the centre the window would have at `at`, not by where it stands now,
// so a window moved mostly across a border is clamped into the monitor it is entering.
WorkArea area_at(const PlacementWindow& window, std::string_view label, ScreenPair at, std::int32_t width,
                 std::int32_t height) {
  const ScreenPair centre{static_cast<std::int32_t>(std::int64_t{at.first} + width / 2),
                          static_cast<std::int32_t>(std::int64_t{at.second} + height / 2)};
  return window.work_area_at(label, centre).value_or(kUnbounded);
}

// `width` and `height` are the bubble's new size, while `outer` and `outer_size` describe the card
// before it shrank. A remembered home wins; without one the bubble goes to the corner of the
// monitor that held the card's centre.
void become_bubble(const PlacementWindow& window, std::string_view label, std::optional<ScreenPair> outer,
                   std::optional<std::pair<std::int32_t, std::int32_t>> outer_size, std::int32_t width,
                   std::int32_t height, double scale) {
  const auto [w, h] = outer_size.value_or(std::pair{width, height});
  ScreenPair place;
  if (auto home = window.player.bubble_home.get()) {
    place = clamp_to_nearest_monitor(*home, width, height, window.work_areas(label));
  } else {
    const ScreenPair card = outer.value_or(ScreenPair{0, 0});
    const ScreenPair centre{static_cast<std::int32_t>(std::int64_t{card.first} + w / 2),
                            static_cast<std::int32_t>(std::int64_t{card.second} + h / 2)};
    const WorkArea area = window.work_area_at(label, centre).value_or(WorkArea{0, 0, width, height});
    place = bubble_corner(area, width, height, round_pixels(kBubbleMargin * scale));
  }
  keep_on_monitor(window, label, place, width, height, outer);
}

}  // namespace

ScreenPair keep_on_monitor(const PlacementWindow& window, std::string_view label, ScreenPair at, std::int32_t width,
                           std::int32_t height, std::optional<ScreenPair> current) {
  const ScreenPair place = clamp_into(at, width, height, area_at(window, label, at, width, height));
  // Spares the shell a move to where the window already is. An unknown current position counts as
  // different.
  if (!current || *current != place) window.shell.set_position(label, place.first, place.second);
  return place;
}

// Shifts the window from the position the shell reports now, then clamps it. With dx and dy of 0
// it just pulls a window that hangs over an edge back in. Nothing is answered, and nothing moved,
// when the position can't be read.
std::optional<ScreenPair> move_on_monitor(const PlacementWindow& window, std::string_view label, std::int32_t width,
                                          std::int32_t height, std::int32_t dx, std::int32_t dy) {
  auto start = window.shell.outer_position(label);
  if (!start) return std::nullopt;
  const ScreenPair moved{start->first + dx, start->second + dy};
  const ScreenPair place = clamp_into(moved, width, height, area_at(window, label, moved, width, height));
  if (place != *start) window.shell.set_position(label, place.first, place.second);
  return place;
}

void player_fit(const PlacementWindow& window, std::string_view label, double width, double height, bool bubble) {
  // Checked first because std::clamp lets not a number through, and the int conversions in the
  // trace line are undefined for it and for infinities.
  if (!std::isfinite(width) || !std::isfinite(height)) return;
  if (stage_trace_on()) trace_stage(("fit-" + std::to_string(int(width)) + "x" + std::to_string(int(height))).c_str());
  Shell& shell = window.shell;
  // Both are read before set_size: the state keeps this position as the card's place to return to,
  // and become_bubble needs the card's old size to find its centre.
  const auto outer = shell.outer_position(label);
  const auto outer_size = shell.outer_size(label);
  const double logical_width = std::clamp(width, kMinLogicalWidth, kMaxLogicalWidth);
  const double logical_height = std::clamp(height, kMinLogicalHeight, kMaxLogicalHeight);
  // The shell sizes in physical pixels.
  const double scale = shell.scale_factor(label).value_or(1.0);
  const std::int32_t w = round_pixels(logical_width * scale), h = round_pixels(logical_height * scale);
  shell.set_size(label, w, h);

  // Swapping the flag yields its former value, so the focus calls below act on a change of form
  // and not on a refit in the same form. Shrinking gives the focus back, and growing again cancels
  // that.
  const bool was_bubble = window.player.bubble.update([&](bool& flag) { return std::exchange(flag, bubble); });
  if (!was_bubble && bubble) window.return_focus(label, false);
  if (was_bubble && !bubble) window.cancel_focus_return();

  // Without a position there is nothing for fit_step to store as the card's place, so the
  // placement stays as it was. move_on_monitor asks for the position once more.
  if (!outer) {
    move_on_monitor(window, label, w, h, 0, 0);
    return;
  }
  // The new state is decided and stored in one update; the window is moved afterwards, outside the
  // callback.
  const FitStep step = window.player.placement.update([&](Placement& placement) {
    FitStep next = fit_step(placement, bubble, *outer);
    placement = next.after;
    return next;
  });
  switch (step.action) {
    case FitAction::KeepOnScreen: move_on_monitor(window, label, w, h, 0, 0); break;
    case FitAction::Restore: keep_on_monitor(window, label, {step.after.x, step.after.y}, w, h, outer); break;
    case FitAction::BecomeBubble: become_bubble(window, label, outer, outer_size, w, h, scale); break;
    case FitAction::NearPoint:
      window.place_near(shell, label, os::Point{step.after.x, step.after.y}, 0, 8, {w, h});
      break;
  }
}

// The pointer, inner position and scale must be read before begin_move_drag, since the offset
// measures how far the pointer got before the system's drag took over.
void player_drag(const PlacementWindow& window, std::string_view label, std::optional<std::pair<double, double>> press) {
  window.player.placement.update([](Placement& placement) { placement = drag_step(placement); });
  const auto pointer = window.pointer();
  std::optional<ScreenPair> inner;
  std::optional<double> scale;
  if (press) {
    inner = window.shell.inner_position(label);
    scale = window.shell.scale_factor(label);
  }
  // Set even when there is no offset, which clears one left by a drag that never reached its drop.
  window.player.drag_offset.set(drag_offset(pointer, press, inner, scale));
  window.shell.begin_move_drag(label);
}

void player_dropped(const PlacementWindow& window, std::string_view label) {
  // Takes the offset out as it reads it, so a second drop report doesn't shift the window again.
  const ScreenPair offset =
      window.player.drag_offset.update([](auto& held) { return std::exchange(held, std::nullopt); })
          .value_or(ScreenPair{0, 0});
  const auto size = window.shell.outer_size(label);
  if (!size) return;
  const auto place = move_on_monitor(window, label, size->first, size->second, offset.first, offset.second);
  if (!place) return;
  // A dropped card needs no more than the move; a bubble's resting place becomes its home.
  if (window.player.placement.get().kind != Placement::Kind::Bubble) return;
  window.player.bubble_home.set(*place);
  // Held from the read to the write, so another holder of file_lock can't change the preferences
  // in between and have that change overwritten.
  std::lock_guard file(window.player.file_lock);
  auto preferences = read_player_preferences(window.player.path).value_or(nlohmann::json::object());
  // On failure the home set above still serves for this run.
  if (auto failure = write_player_file(window.player, write_bubble_home(preferences, *place)))
    std::fprintf(stderr, "Corvanth couldn't keep the bubble's place: %s\n", failure->c_str());
}

void player_pinned(Player& player, bool pinned) {
  player.pinned.set(pinned);
  player.placement.update([&](Placement& placement) { placement = pinned_step(placement, pinned); });
}

// The flags are cleared first, so player_shown_state already answers NotShown while the focus is
// handed back. The hand-back is asked for before the window is hidden. The placement and the
// bubble's home are left alone.
void player_closed(const PlacementWindow& window, std::string_view label, bool pressed_elsewhere) {
  window.player.shown.set(false);
  window.player.bubble.set(false);
  window.player.pinned.set(false);
  window.return_focus(label, pressed_elsewhere);
  window.shell.hide(label);
}

void player_painted(const PlacementWindow& window, std::string_view label, std::optional<std::uint64_t> selection) {
  // Drawn for a text shown before the last one (a copy that changed again, a
  // second read): the window waits for the page to draw the newest.
  if (selection && *selection != window.player.selection.update([](Player::Shown& shown) { return shown.number; })) {
    trace_stage("page-painted-older");
    return;
  }
  window.shell.painted(label);
}

ShownState player_shown_state(Player& player) {
  // Asked first, so a bubble flag set on a hidden player doesn't count.
  if (!player.shown.get()) return ShownState::NotShown;
  return player.bubble.get() ? ShownState::Bubble : ShownState::Card;
}

namespace {

// The page's own stages of a show, [name, wall-clock ms] each, for the bench's trace.
void trace_page_stages(const Json& stages) {
  if (!stages.is_array()) return;
  // The list comes from the page, so at most 16 entries are looked at and names are cut to 32
  // bytes. A malformed entry is skipped without ending the loop.
  for (std::size_t i = 0; i < stages.size() && i < 16; ++i) {
    const Json& stage = stages[i];
    if (!stage.is_array() || stage.size() != 2 || !stage[0].is_string() || !stage[1].is_number()) continue;
    const std::string name = "page-" + stage[0].get<std::string>().substr(0, 32);
    trace_stage_at(name.c_str(), stage[1].get<double>());
  }
}

}  // namespace

void install_placement_commands(Dispatcher& dispatcher, PlacementWindow window) {
  auto number = [](const Call& call, std::string_view key) { return call.arg(key).get<double>(); };
  dispatcher.set_body("player_fit", [window, number](const Call& call) {
    player_fit(window, call.window, number(call, "width"), number(call, "height"), call.arg("bubble").get<bool>());
    return Answer::ok();
  });
  dispatcher.set_body("player_drag", [window](const Call& call) {
    const Json& press = call.arg("press");
    // Accepts {x, y} or [x, y]. With neither, the point stays empty and the drag begins without a
    // correction.
    std::optional<std::pair<double, double>> point;
    if (press.is_object()) point = std::pair{press.at("x").get<double>(), press.at("y").get<double>()};
    if (press.is_array() && press.size() == 2) point = std::pair{press[0].get<double>(), press[1].get<double>()};
    player_drag(window, call.window, point);
    return Answer::ok();
  });
  dispatcher.set_body("player_dropped", [window](const Call& call) {
    player_dropped(window, call.window);
    return Answer::ok();
  });
  dispatcher.set_body("player_pinned", [&player = window.player](const Call& call) {
    player_pinned(player, call.arg("pinned").get<bool>());
    return Answer::ok();
  });
  dispatcher.set_body("player_painted", [window](const Call& call) {
    if (stage_trace_on()) trace_page_stages(call.arg("stages"));
    const Json& selection = call.arg("selection");
    // A null selection becomes no number.
    player_painted(window, call.window,
                   selection.is_null() ? std::nullopt : std::optional<std::uint64_t>(selection.get<std::uint64_t>()));
    return Answer::ok();
  });
  dispatcher.set_body("player_closed", [window](const Call& call) {
    const Json& pressed = call.arg("pressedElsewhere");
    // Anything but a boolean true counts as a press that did not go elsewhere.
    player_closed(window, call.window, pressed.is_boolean() && pressed.get<bool>());
    return Answer::ok();
  });
}

}  // namespace corvanth

namespace corvanth {

// The page hears of a press only while the card is open and not stepped aside, and only if the
// press hit neither a window found by own_window_at nor one of the listed boxes.
void report_pressed_outside(const PressOutside& press, std::int32_t x, std::int32_t y) {
  if (player_shown_state(press.player) != ShownState::Card) return;
  // Stepped aside for a sign-in: presses in the browser are not meant for it.
  if (press.player.stepped_aside.get()) return;
  const std::vector<OwnWindowBox> boxes = press.own_windows();
  if (press.own_window_at(ScreenPair{x, y})) return;
  for (const OwnWindowBox& box : boxes) {
    const std::int64_t right = std::int64_t{box.x} + box.width, bottom = std::int64_t{box.y} + box.height;
    // Right and bottom are exclusive: a box at x 100 with width 50 covers 100 to 149.
    if (x >= box.x && y >= box.y && x < right && y < bottom) return;
  }
  press.shell.emit_to(kPlayerLabel, "player:pressed-outside", "null");
}

}  // namespace corvanth
