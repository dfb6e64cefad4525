// Where the player window goes: the placement state over every command,
// clamping, the nearest monitor, the bubble's corner and the drop correction.
#include <gtest/gtest.h>

#include <cmath>

#include "player/placement.h"
#include "player/placement_commands.h"
#include "player/player_commands.h"
#include "player/player_file.h"
#include "player/show.h"
#include "player/step_aside.h"
#include "recording_shell.h"
#include "settings_scratch_folder.h"

namespace corvanth {
namespace {

// Checks each placement kind against both values of the bubble flag. Turning into a bubble stores
// the outer corner passed in, here 7,8, whatever the old placement held, and leaving the bubble
// turns its stored corner into a restore of that same point. A window that is already a bubble
// keeps 50,60 instead of taking 7,8, so a repeated fit cannot overwrite the place the card returns
// to.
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
  // A drag gives up both the selection point and a pending restore, because the user has now
  // chosen the place. The bubble keeps its state through a drag, since that state holds the card's
  // return point.
  EXPECT_EQ(drag_step(at), moved);
  EXPECT_EQ(drag_step(restore), moved);
  EXPECT_EQ(drag_step(bubble), bubble);
  // Pinning turns only a placement at the selection into a moved one; a restore and a bubble keep
  // their coordinates. Passing false changes nothing.
  EXPECT_EQ(pinned_step(at, true), moved);
  EXPECT_EQ(pinned_step(restore, true), restore);
  EXPECT_EQ(pinned_step(bubble, true), bubble);
  EXPECT_EQ(pinned_step(at, false), at);
}

TEST(PlayerPlacement, Clamping) {
  const WorkArea screen{0, 0, 1920, 1040};
  // The largest corner that still fits is the area's far edge less the window: 1920 - 60 = 1860
  // and 1040 - 60 = 980.
  EXPECT_EQ(clamp_into({1900, 1000}, 60, 60, screen), (ScreenPair{1860, 980}));
  EXPECT_EQ(clamp_into({-5, -5}, 60, 60, screen), (ScreenPair{0, 0}));
  // Here the far limit is negative, 1920 - 3000 = -1080, so the near edge has to win or the
  // window's top left would leave the screen.
  EXPECT_EQ(clamp_into({500, 500}, 3000, 2000, screen), (ScreenPair{0, 0})) << "larger than the area: its left and top";
  EXPECT_EQ(clamp_into({123, -456}, 60, 60, kUnbounded), (ScreenPair{123, -456}));
  // The first shrink with no home on a 1920 x 1040 work area.
  EXPECT_EQ(bubble_corner(screen, 60, 60, 4), (ScreenPair{1856, 976}));
  // A far home: the second monitor is nearer.
  const std::vector<WorkArea> two{{0, 0, 1920, 1040}, {1920, 0, 1920, 1040}};
  // The second area spans x from 1920 to 3840, so the right limit is 3840 - 60 = 3780, and 5000
  // down is held to 980.
  EXPECT_EQ(clamp_to_nearest_monitor({5000, 5000}, 60, 60, two), (ScreenPair{3780, 980}));
  // Equally near: the first in the list.
  const std::vector<WorkArea> apart{{0, 0, 100, 100}, {301, 0, 100, 100}};
  EXPECT_EQ(clamp_to_nearest_monitor({170, 0}, 60, 60, apart), (ScreenPair{40, 0}));
  // With no monitor to clamp to, the point comes back unchanged.
  EXPECT_EQ(clamp_to_nearest_monitor({170, 0}, 60, 60, {}), (ScreenPair{170, 0}));
  // Scale 1.5: 300 x 101 logical is 450 x 152 physical, the margin 6.
  EXPECT_EQ(round_pixels(101 * 1.5), 152);
  EXPECT_EQ(round_pixels(4 * 1.5), 6);
  // Halves round away from zero on the negative side too.
  EXPECT_EQ(round_pixels(-2.5), -3);
  // A value beyond the 32-bit range is held to its limit; a plain cast of such a double would be
  // undefined behaviour.
  EXPECT_EQ(round_pixels(1e300), 2147483647);
}

// The correction is the pointer less the window's inner corner less the press point, with the
// press point scaled to physical pixels and rounded first. Each axis may be off by up to 200
// pixels; beyond that, or with no difference at all, or with an input missing or unusable, there
// is no correction.
TEST(PlayerPlacement, DropCorrection) {
  using Press = std::pair<double, double>;
  const ScreenPair inner{100, 200};
  // 115 - 100 - 10 = 5 across and 205 - 200 - 3 = 2 down.
  EXPECT_EQ(drag_offset(ScreenPair{115, 205}, Press{10, 3}, inner, 1.0), (ScreenPair{5, 2}));
  // 3 x 1.5 = 4.5 rounds to 5.
  EXPECT_EQ(drag_offset(ScreenPair{118, 206}, Press{10, 3}, inner, 1.5), (ScreenPair{3, 1}));
  // 309 - 100 - 9 is exactly 200, the largest correction accepted; one pixel more gives none.
  EXPECT_EQ(drag_offset(ScreenPair{309, 200}, Press{9, 0}, inner, 1.0), (ScreenPair{200, 0}));
  EXPECT_EQ(drag_offset(ScreenPair{310, 200}, Press{9, 0}, inner, 1.0), std::nullopt) << "201 pixels";
  EXPECT_EQ(drag_offset(ScreenPair{109, 401}, Press{9, 0}, inner, 1.0), std::nullopt) << "201 pixels down";
  EXPECT_EQ(drag_offset(ScreenPair{110, 203}, Press{10, 3}, inner, 1.0), std::nullopt) << "no movement";
  EXPECT_EQ(drag_offset(ScreenPair{110, 203}, std::nullopt, inner, 1.0), std::nullopt);
  EXPECT_EQ(drag_offset(std::nullopt, Press{1, 1}, inner, 1.0), std::nullopt);
  EXPECT_EQ(drag_offset(ScreenPair{110, 203}, Press{NAN, 3}, inner, 1.0), std::nullopt);
  // At scale 1.0 these points would give 9 across, so the zero scale alone is what rules the
  // correction out.
  EXPECT_EQ(drag_offset(ScreenPair{110, 203}, Press{1, 3}, inner, 0.0), std::nullopt);
  EXPECT_EQ(drag_offset(ScreenPair{110, 203}, Press{1, 3}, std::nullopt, 1.0), std::nullopt);
}

}  // namespace
}  // namespace corvanth

namespace corvanth {
namespace {

using testing_support::ScratchFolder;

// The commands against a recording shell with one 1920 x 1040 work area.
struct FitFixture {
  Player player;
  RecordingShell shell;
  std::vector<std::string> focus_calls;
  // Members are built in the order they are declared, so player and shell must stay above the
  // window that is made from them.
  PlacementWindow window{player, shell};
  FitFixture() {
    // Two monitors side by side; a point right of the first is on the second.
    window.work_area_at = [](std::string_view, ScreenPair at) {
      // The split is at x = 1920: 1919 is still on the first monitor and 1920 already on the
      // second.
      return std::optional<WorkArea>{at.first < 1920 ? WorkArea{0, 0, 1920, 1040} : WorkArea{1920, 0, 1920, 1040}};
    };
    window.work_areas = [](std::string_view) { return std::vector<WorkArea>{{0, 0, 1920, 1040}, {1920, 0, 1920, 1040}}; };
    // The callbacks hold this fixture's address, so a copied or moved fixture would still record
    // into the old one. The text tells the two values of the flag apart.
    window.return_focus = [this](std::string_view, bool elsewhere) { focus_calls.push_back(elsewhere ? "back after press" : "back"); };
    window.cancel_focus_return = [this] { focus_calls.push_back("cancel"); };
    shell.set_position(std::pair{500, 300});
  }
};

TEST(PlayerFitCommand, NonFiniteSizesChangeNothing) {
  FitFixture f;
  // NaN compares false with everything, so a plain range clamp could let it through; the size has
  // to be refused before any window call or change of state.
  player_fit(f.window, "player", NAN, 100, true);
  player_fit(f.window, "player", 100, INFINITY, true);
  EXPECT_TRUE(f.shell.window_calls().empty());
  EXPECT_FALSE(f.player.bubble.get());
}

TEST(PlayerFitCommand, CardToBubbleAndBackReturnsToTheSamePlace) {
  FitFixture f;
  f.player.placement.set(Placement::moved());
  // The size is held to the allowed range first: 10 wide becomes 60 and 5000 high becomes 1600.
  // That is still taller than the 1040 work area, hence the move to y = 0, while x = 500 fits and
  // stays.
  player_fit(f.window, "player", 10, 5000, false);
  EXPECT_EQ(f.shell.window_calls().front(), "resize player 60 1600");
  EXPECT_EQ(f.shell.window_calls().back(), "move player 500 0") << "too tall: kept at the top";
  // The position the shell reports at the moment of shrinking is what the bubble placement stores,
  // so it is set before the next fit.
  f.shell.set_position(std::pair{500, 300});
  player_fit(f.window, "player", 60, 60, true);
  EXPECT_EQ(f.player.placement.get(), Placement::bubble(500, 300));
  // No bubble home is set, so the corner is used: 1920 - 60 - 4 = 1856 and 1040 - 60 - 4 = 976.
  EXPECT_EQ(f.shell.window_calls().back(), "move player 1856 976") << "the work area's corner, 4 pixels in";
  EXPECT_EQ(f.focus_calls, std::vector<std::string>{"back"});
  player_fit(f.window, "player", 400, 640, false);
  EXPECT_EQ(f.player.placement.get(), Placement::restore(500, 300));
  EXPECT_EQ(f.shell.window_calls().back(), "move player 500 300");
  // Growing back into a card cancels the focus return that shrinking asked for, so the two calls
  // must come in this order.
  EXPECT_EQ(f.focus_calls, (std::vector<std::string>{"back", "cancel"}));
}

// The page measures in logical pixels; the window is sized in physical ones.
TEST(PlayerFitCommand, SizesInPhysicalPixels) {
  // The last case fixes the order of the steps: scaling before clamping would give 60 x 1600
  // instead of 120 x 3200.
  struct Case {
    double scale, width, height;
    std::string resize;
  } cases[] = {
      {1.0, 300, 101, "resize player 300 101"},
      {1.5, 300, 101, "resize player 450 152"},  // 151.5 rounds up
      {2.0, 400, 640, "resize player 800 1280"},
      {2.0, 10, 5000, "resize player 120 3200"},  // held to 60..1200 x 60..1600 first
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps the call list empty, so its first entry is this case's
    // resize.
    FitFixture f;
    f.shell.scale = c.scale;
    f.player.placement.set(Placement::moved());
    player_fit(f.window, "player", c.width, c.height, false);
    EXPECT_EQ(f.shell.window_calls().front(), c.resize) << c.scale;
  }
}

TEST(PlayerFitCommand, BubbleGoesHomeOnTheNearestMonitorAndADropKeepsIt) {
  ScratchFolder folder;
  FitFixture f;
  // Loading ties the player to the scratch folder, where the later saves must land.
  load_player(f.player, folder.path());
  f.player.bubble_home.set(ScreenPair{5000, 5000});
  player_fit(f.window, "player", 60, 60, true);
  EXPECT_EQ(f.shell.window_calls().back(), "move player 3780 980");

  // A drag of the bubble dropped 3 pixels short: the drop adds them back and
  // the new home goes into player.json beside the page's own keys.
  ASSERT_EQ(save_player_preferences(f.player, f.shell, nlohmann::json{{"rate", 1}}), std::nullopt);
  f.shell.set_position(std::pair{100, 100});
  f.window.pointer = [] { return std::optional<ScreenPair>{ScreenPair{113, 110}}; };
  // The drag works out the correction from the pointer and the press point: 113 - 100 - 10 = 3
  // across and 110 - 100 - 10 = 0 down. The drop then adds it to the window's position, 100 + 3 =
  // 103.
  player_drag(f.window, "player", std::pair{10.0, 10.0});
  EXPECT_EQ(f.shell.window_calls().back(), "drag player");
  player_dropped(f.window, "player");
  EXPECT_EQ(f.player.bubble_home.get(), (ScreenPair{103, 100}));
  EXPECT_EQ(player_preferences(f.player), (nlohmann::json{{"desktopBubbleHome", {{"x", 103}, {"y", 100}}}, {"rate", 1}}));
  // A second player loaded from the same folder shows that the home reached the disk and not just
  // the first player's memory.
  Player again;
  load_player(again, folder.path());
  EXPECT_EQ(again.bubble_home.get(), (ScreenPair{103, 100}));
}

TEST(PlayerFitCommand, PinnedAndClosed) {
  FitFixture f;
  f.player.placement.set(Placement::at_selection(1, 2));
  // Without a press point no correction can be computed, yet the placement must still change, or a
  // later fit would treat the window as standing at the selection.
  player_drag(f.window, "player", std::nullopt);
  EXPECT_EQ(f.player.placement.get(), Placement::moved()) << "a drag with no press point still counts";
  EXPECT_EQ(f.player.drag_offset.get(), std::nullopt);
  f.player.shown.set(true);
  player_pinned(f.player, true);
  EXPECT_EQ(player_shown_state(f.player), ShownState::Card);
  // Closing drops the pin as well as the shown state, but leaves the placement alone.
  player_closed(f.window, "player", true);
  EXPECT_EQ(player_shown_state(f.player), ShownState::NotShown);
  EXPECT_FALSE(f.player.pinned.get());
  EXPECT_EQ(f.focus_calls, std::vector<std::string>{"back after press"});
  EXPECT_EQ(f.shell.window_calls().back(), "hide player");
  EXPECT_EQ(f.player.placement.get(), Placement::moved());
}

// The page's word that it drew a text reaches the shell only for the text
// shown last; a show without a number (Ask) always does.
TEST(PlayerPaintedCommand, AWordForAnOlderTextMapsNothing) {
  FitFixture f;
  const std::uint64_t first = remember_selection(f.player, std::nullopt, nullptr);
  const std::uint64_t second = remember_selection(f.player, std::nullopt, nullptr);
  const std::size_t before = f.shell.window_calls().size();
  // The second call to remember_selection made the first number stale, so this word must add no
  // window call.
  player_painted(f.window, "player", first);
  EXPECT_EQ(f.shell.window_calls().size(), before);
  player_painted(f.window, "player", second);
  EXPECT_EQ(f.shell.window_calls().back(), "painted player");
  const std::size_t heard = f.shell.window_calls().size();
  player_painted(f.window, "player", std::nullopt);
  EXPECT_EQ(f.shell.window_calls().size(), heard + 1);
}

}  // namespace
}  // namespace corvanth

namespace corvanth {
namespace {

TEST(PressedOutside, OnlyAPressOutsideEveryOwnWindowWhileTheCardShows) {
  Player player;
  RecordingShell shell;
  // The lambda below captures this flag by reference, so changing it later changes the answer of
  // the press already built.
  bool ours_under_point = false;
  PressOutside press{player, shell, [] { return std::vector<OwnWindowBox>{{100, 100, 400, 640}}; },
                     [&](ScreenPair) { return ours_under_point; }};
  auto sent = [&] { return shell.sent().size(); };

  report_pressed_outside(press, 10, 10);
  EXPECT_EQ(sent(), 0u) << "hidden";
  player.shown.set(true);
  player.bubble.set(true);
  report_pressed_outside(press, 10, 10);
  EXPECT_EQ(sent(), 0u) << "the bubble";
  player.bubble.set(false);
  report_pressed_outside(press, 100, 100);
  // The box starts at 100,100 and is 400 x 640, so its last pixel is 499,739; 500,740 is the first
  // one diagonally outside.
  report_pressed_outside(press, 499, 739);
  EXPECT_EQ(sent(), 0u) << "inside an own window, edges included";
  ours_under_point = true;
  report_pressed_outside(press, 10, 10);
  EXPECT_EQ(sent(), 0u) << "on a window of this program";
  ours_under_point = false;
  // The card is shown, no own box holds the point and no own window lies under it: with all the
  // conditions met, one event goes out.
  report_pressed_outside(press, 500, 740);
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(shell.sent()[0].label, "player");
  EXPECT_EQ(shell.sent()[0].event, "player:pressed-outside");
  EXPECT_EQ(shell.raw()[0], "null");
}

TEST(StepAside, ThePlayerHidesWhileASignInWaitsAndComesBackUnlessDismissed) {
  Player player;
  RecordingShell shell;
  PressOutside press{player, shell, [] { return std::vector<OwnWindowBox>{}; }, [](ScreenPair) { return false; }};
  auto calls = [&] { return shell.window_calls(); };

  // Stepping aside while hidden must leave no mark, or the call that ends it would bring up a
  // player nobody had opened.
  player_step_aside(player, shell, true);
  player_step_aside(player, shell, false);
  EXPECT_TRUE(calls().empty()) << "nothing shown, nothing to move";

  player.shown.set(true);
  player_step_aside(player, shell, true);
  EXPECT_EQ(calls(), std::vector<std::string>{"hide player"});
  report_pressed_outside(press, 10, 10);
  EXPECT_TRUE(shell.sent().empty()) << "a press in the browser does not dismiss it";
  player_step_aside(player, shell, false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"hide player", "show player"}));
  // The first return cleared the aside state, so a repeated one shows nothing.
  player_step_aside(player, shell, false);
  EXPECT_EQ(calls().size(), 2u) << "back once";

  // Dismissed while aside: it stays away.
  player_step_aside(player, shell, true);
  // Clearing the shown state stands for the dismissal. The return then ends the aside state
  // without a show, so the third call is the second hide.
  player.shown.set(false);
  player_step_aside(player, shell, false);
  EXPECT_EQ(calls().size(), 3u);
  EXPECT_FALSE(player.stepped_aside.get());
}

}  // namespace
}  // namespace corvanth
