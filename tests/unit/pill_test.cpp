// The pill: its width, the watch that hides it when it is not used, the
// counted hides and the skip counts with the "suggest-off" offer, the
// commands with good and bad input, and the watcher's events routed to it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dispatch/dispatcher.h"
#include "fakes/fake_clock.h"
#include "pill/after_selection.h"
#include "pill/pill.h"
#include "pill/watch_consumer.h"
#include "recording_reply.h"
#include "recording_shell.h"
#include "settings_scratch_folder.h"

namespace corvanth {
namespace {

using namespace std::chrono_literals;
using Kind = selection::WatchEvent::Kind;

// Both the pointer and the selection's cursor start here, so with the gaps of 10 and 14 an
// ordinary show puts the pill's corner at (510, 514).
constexpr os::Point kAnchor{500, 500};

// One call to place the window. The point and the gaps are kept apart because they tell a show
// beside the pointer from a resize at the pill's own corner, where the gaps are 0.
struct Placed {
  double width, height;
  os::Point at;
  std::int32_t gap_x, gap_y;
};

// A pill on a recording shell. Each show's watch is kept, not started, so a
// test runs it on its own thread against the fake clock.
struct Rig {
  testing_support::ScratchFolder folder;
  AppState state;
  PillState pill_state;
  RecordingShell shell;
  Updates updates;
  os::fake::FakeClock clock;
  // Read anew whenever the pill asks, so a test can move the pointer while a watch runs. Without a
  // value the pointer cannot be read.
  std::optional<os::Point> pointer = kAnchor;
  std::optional<PlacedRect> rect_answer;  // else the window goes at the point plus the gaps
  std::vector<Placed> placed;
  std::vector<std::function<void()>> watches;
  std::vector<std::pair<ShowText, os::Point>> players;
  bool update_required = false;
  int settings_focused = 0;

  // Saves land in the scratch folder, and whether the file exists tells a test if anything was
  // saved.
  Rig() { state.settings_path = folder.path() / "settings.json"; }

  // Every call builds another Pill over the same state, so calls made through different ones act
  // on one pill. The callbacks point back to this rig, which must outlive them and stay where it
  // is.
  Pill pill() {
    Pill p{state, pill_state, shell, updates, clock};
    p.place = [this](double width, double height, os::Point at, std::int32_t gap_x, std::int32_t gap_y) {
      placed.push_back({width, height, at, gap_x, gap_y});
      // A set answer overrides both the point and the asked size, for tests that need the pill far
      // from the pointer. Otherwise an ordinary first show gives {510, 514, 132, 36}.
      if (rect_answer) return *rect_answer;
      return PlacedRect{at.x + gap_x, at.y + gap_y, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    };
    p.pointer = [this] { return pointer; };
    p.start_thread = [this](std::function<void()> body) { watches.push_back(std::move(body)); };
    p.update_required = [this](std::optional<os::Point>) { return update_required; };
    p.show_player = [this](ShowText show, std::int32_t x, std::int32_t y) { players.push_back({std::move(show), {x, y}}); };
    p.focus_settings = [this] { ++settings_focused; };
    return p;
  }

  // These are the stored settings. The time a watch runs for is handed to show() separately, so
  // changing it here does not change that.
  void set(std::uint64_t hide_after_ms, std::uint32_t suggest_off_after = 3) {
    std::lock_guard lock(state.settings_lock);
    state.settings.hide_after_ms = hide_after_ms;
    state.settings.suggest_off_after = suggest_off_after;
  }

  // Calls show_pill directly, so conditions such as a pause, which show_pill_after_selection looks
  // at, play no part. The selection is editable, which a player opened from it later reports as
  // replaceable.
  void show(std::string program = "gedit", std::uint64_t hide_after_ms = 3000) {
    selection::Selection selection{"some words"};
    selection.app = std::move(program);
    selection.title = "notes.txt";
    selection.window = 77;
    selection.editable = YesNo::Yes;
    selection.cursor = kAnchor;
    selection.gesture = true;
    show_pill(pill(), selection, decided_verdict(false), hide_after_ms);
  }

  bool shown() {
    std::lock_guard lock(pill_state.lock);
    return pill_state.shown;
  }
  // Answers copies of the events with this name, in the order they were sent.
  std::vector<Sent> sent(std::string_view event) {
    std::vector<Sent> found;
    for (const Sent& s : shell.sent())
      if (s.event == event) found.push_back(s);
    return found;
  }
};

// The monitors read at a press place the pill after the release; a reading
// that is old, or that holds no monitor at the point, is read again.
TEST(KnownMonitors, AFreshReadingAnswersThePointsMonitor) {
  KnownMonitors known;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(known_monitor_at(known, {10, 10}, start));  // nothing read yet
  const os::Monitor left{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}, 1.0};
  const os::Monitor right{{1920, -200, 1280, 1024}, {1920, -200, 1280, 1024}, 2.0};
  learn_monitors(known, {left, right});
  // Taken after the reading, so the reading is at least as old as the cases say, and one
  // millisecond past kFresh is surely too old. The 4000 ms case needs kFresh to be at least 4 s.
  const auto now = std::chrono::steady_clock::now();
  // A monitor holds its left and top edges but not its right and bottom ones: the right one starts
  // at 1920 and is 1280 wide, so x = 3200 is already outside it.
  struct Case {
    os::Point at;
    std::chrono::milliseconds later;
    std::optional<double> scale;  // of the monitor answered
  } cases[] = {
      {{10, 10}, std::chrono::milliseconds(0), 1.0},
      {{1919, 1079}, std::chrono::milliseconds(4000), 1.0},
      {{1920, -200}, std::chrono::milliseconds(100), 2.0},
      {{3200, 0}, std::chrono::milliseconds(100), std::nullopt},  // right of every monitor
      {{100, 1080}, std::chrono::milliseconds(100), std::nullopt},  // below the left one
      {{10, 10}, KnownMonitors::kFresh + std::chrono::milliseconds(1), std::nullopt},  // too old
  };
  for (const Case& c : cases) {
    const auto found = known_monitor_at(known, c.at, now + c.later);
    EXPECT_EQ(found ? std::optional<double>(found->scale) : std::nullopt, c.scale) << c.at.x << "," << c.at.y;
  }
}

// A missing or non-finite measurement gives the default of 132, even minus infinity, which a plain
// clamp would turn into 120. Finite ones are rounded up and then held: 95.2 becomes 96 and then
// 120, and 260 becomes 200.
TEST(PillWidth, MeasuredWidthIsRoundedUpAndHeldTo120Through200) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> measured;
    double width;
  } cases[] = {{std::nullopt, 132}, {nan, 132}, {inf, 132}, {-inf, 132}, {95.2, 120}, {150.2, 151},
               {150.0, 150},        {260, 200}, {-5, 120},  {1e308, 200}};
  for (const Case& c : cases) EXPECT_EQ(pill_width(c.measured), c.width) << (c.measured ? *c.measured : -1);
}

TEST(ShowPill, PlacesBesideThePointerTellsThePageAndShows) {
  Rig rig;
  // Measured before the show, so the first placement already has the rounded width and no second
  // one is needed.
  pill_measured(rig.pill(), 150.2);
  rig.show();
  ASSERT_EQ(rig.placed.size(), 1u);
  EXPECT_EQ(rig.placed[0].width, 151);
  EXPECT_EQ(rig.placed[0].height, 36);
  EXPECT_EQ(rig.placed[0].at, kAnchor);
  EXPECT_EQ(rig.placed[0].gap_x, 10);
  EXPECT_EQ(rig.placed[0].gap_y, 14);
  EXPECT_EQ(rig.sent("pill:show").size(), 1u);
  EXPECT_EQ(rig.shell.window_calls().back(), "show pill");
  // The stored rectangle is the one that placing answered: the anchor of (500, 500) plus the gaps.
  // Later clicks, resizes and pointer tests go by it.
  EXPECT_EQ(rig.pill_state.rect, (PlacedRect{510, 514, 151, 36}));
  EXPECT_EQ(rig.watches.size(), 1u);
}

// Runs the first show's watch to its end; answers the fake time it ended at.
std::chrono::milliseconds run_watch(Rig& rig) {
  // The watch runs to its end on this thread and its waits pass in fake time, so a minute costs
  // nothing. A rig that has shown nothing has no first watch, and at() throws.
  rig.watches.at(0)();
  return rig.clock.elapsed();
}

// The pointer rests on the anchor, which is outside the pill but near enough not to count as
// having left, so only the timer can end this watch.
TEST(PillWatch, HidesAfterTheTimeUnusedAndCountsIt) {
  Rig rig;
  rig.show("gedit", 3000);
  EXPECT_EQ(run_watch(rig), 3000ms);
  EXPECT_FALSE(rig.shown());
  EXPECT_EQ(rig.shell.activity(), (std::vector<std::string>{"Hidden because you didn't use it."}));
  EXPECT_EQ(rig.state.skip_counts.at("gedit"), 1u);
}

TEST(PillWatch, WithHideAfterZeroOnlyThePointerMovingAwayHidesIt) {
  Rig rig;
  rig.show("gedit", 0);
  // 161 pixels is one more than the pointer may stray. A hiding time of zero means no timer at
  // all, not a timer that runs out at once.
  rig.clock.at(60s, [&] { rig.pointer = os::Point{kAnchor.x + 161, kAnchor.y}; });
  EXPECT_EQ(run_watch(rig), 60000ms);  // the tick at 60 s sees it
  EXPECT_EQ(rig.shell.activity(), (std::vector<std::string>{"Hidden because the mouse moved away."}));
}

TEST(PillWatch, AnOpenMenuStopsTheTimerAndClosingItGivesTheFullTimeAgain) {
  Rig rig;
  rig.show("gedit", 3000);
  const Pill pill = rig.pill();
  rig.clock.at(2000ms, [&] { pill_menu(pill, true); });
  // Anywhere while the menu is open: no test of the pointer either.
  rig.clock.at(4000ms, [&] { rig.pointer = os::Point{5000, 5000}; });
  // The pointer has to be back before the menu closes. Otherwise the first tick afterwards would
  // find it far away and hide the pill for that reason, and the restarted timer would go untested.
  rig.clock.at(9000ms, [&] { rig.pointer = kAnchor; });
  rig.clock.at(10000ms, [&] { pill_menu(pill, false); });
  // The last tick that saw the menu open (9.9 s) started the time again.
  EXPECT_EQ(run_watch(rig), 12900ms);
  EXPECT_FALSE(rig.shown());
  // The menu was opened: the dismissal is neither written nor counted.
  EXPECT_TRUE(rig.shell.activity().empty());
  EXPECT_TRUE(rig.state.skip_counts.empty());
}

// The distance is measured in a straight line from the anchor, not from the pill's edge: (596,
// 628) is 96 across and 128 down, exactly 160, while 97 across is just over. The 100 ms cases end
// at the first tick.
TEST(PillWatch, LeavesOnlyBeyond160PixelsOutsideThePill) {
  struct Case {
    const char* name;
    std::optional<os::Point> pointer;
    std::optional<PlacedRect> rect;
    std::chrono::milliseconds hidden_at;
    const char* line;
  } cases[] = {
      {"160 px straight right stays", os::Point{660, 500}, std::nullopt, 1000ms, "Hidden because you didn't use it."},
      {"161 px leaves", os::Point{661, 500}, std::nullopt, 100ms, "Hidden because the mouse moved away."},
      {"160 px on a slant stays", os::Point{596, 628}, std::nullopt, 1000ms, "Hidden because you didn't use it."},
      {"just over on a slant leaves", os::Point{597, 628}, std::nullopt, 100ms, "Hidden because the mouse moved away."},
      {"the pill's right edge is outside it", os::Point{132, 10}, PlacedRect{0, 0, 132, 36}, 100ms,
       "Hidden because the mouse moved away."},
      {"a pointer that cannot be read", std::nullopt, std::nullopt, 1000ms, "Hidden because you didn't use it."},
  };
  for (const Case& c : cases) {
    Rig rig;
    // Puts the pill at the origin, far from the anchor, so that only being on the pill could keep
    // it: with a width of 132, x = 131 is the last column on it and 132 is off.
    rig.rect_answer = c.rect;
    rig.show("gedit", 1000);
    // Set after the show, so that the anchor stays at (500, 500) and only the watch sees the new
    // position.
    rig.pointer = c.pointer;
    EXPECT_EQ(run_watch(rig), c.hidden_at) << c.name;
    EXPECT_EQ(rig.shell.activity(), (std::vector<std::string>{c.line})) << c.name;
  }
}

TEST(PillWatch, APointerOverThePillKeepsItHoweverFarAndLeavingGivesTheFullTimeAgain) {
  Rig rig;
  rig.rect_answer = PlacedRect{0, 0, 132, 36};
  rig.show("gedit", 1000);
  rig.pointer = os::Point{10, 10};
  // (131, 35) is the last pixel of a 132 by 36 pill at the origin, so the pointer still counts as
  // on it, hundreds of pixels from the anchor.
  rig.clock.at(5000ms, [&] { rig.pointer = os::Point{131, 35}; });
  // Back on the anchor the pointer is off the pill but has not strayed, so the timer decides and
  // not the distance.
  rig.clock.at(8000ms, [&] { rig.pointer = kAnchor; });
  // The last tick that saw the pointer on the pill (7.9 s) started the time again.
  EXPECT_EQ(run_watch(rig), 8900ms);
  EXPECT_EQ(rig.shell.activity(), (std::vector<std::string>{"Hidden because you didn't use it."}));
}

TEST(PillWatch, AnOlderShowsWatchEndsWithoutHiding) {
  Rig rig;
  rig.show("gedit", 1000);
  rig.show("kate", 1000);
  // Only the first show's watch is run. At its first tick it finds that a newer show has taken
  // over and must end without touching that show's pill.
  rig.watches.at(0)();
  EXPECT_EQ(rig.clock.elapsed(), 100ms);
  EXPECT_TRUE(rig.shown());
  EXPECT_TRUE(rig.shell.activity().empty());
}

TEST(CountSkip, OffersOnceExactlyAtTheLimit) {
  AppState state;
  std::vector<bool> answers;
  // The spellings share one count, since case is ignored. The answer is true when the count equals
  // the limit, not from there on, so the fourth and fifth calls answer false.
  for (const char* program : {"Gedit", "gedit", "GEDIT", "gedit", "gedit"}) answers.push_back(count_skip(state, program, 3));
  EXPECT_EQ(answers, (std::vector<bool>{false, false, true, false, false}));
  // A reset ignores case as well and starts from nothing, so the offer comes again at the third
  // skip.
  reset_skip_count(state, "GEdit");
  EXPECT_FALSE(count_skip(state, "gedit", 3));
  EXPECT_FALSE(count_skip(state, "gedit", 3));
  EXPECT_TRUE(count_skip(state, "gedit", 3));
}

TEST(CountSkip, NothingIsCountedForLimitZeroOrABlankName) {
  // A limit of zero turns counting off, and a name of nothing but white space belongs to no
  // program. With a limit of 1, a blank name that was counted would bring an offer at once.
  struct Case {
    const char* program;
    std::uint32_t limit;
  } cases[] = {{"gedit", 0}, {"", 3}, {" \t", 3}, {"", 1}};
  for (const Case& c : cases) {
    AppState state;
    EXPECT_FALSE(count_skip(state, c.program, c.limit)) << c.program << c.limit;
    EXPECT_TRUE(state.skip_counts.empty()) << c.program << c.limit;
  }
}

TEST(HidePill, TheThirdCountedHideOffersToTurnTheProgramOff) {
  Rig rig;
  rig.set(3000, 3);
  // One hide more than the limit, to show that the fourth brings no second offer.
  for (int i = 0; i < 4; ++i) {
    rig.show("Gedit");
    // The text completes the line "Hidden because ...", and the last argument asks for the hide to
    // be counted.
    hide_pill(rig.pill(), "a key was pressed", true);
  }
  const auto offers = rig.sent("suggest-off");
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].label, "settings");
  // The offer carries the program's name as the selection spelled it, while the count is kept
  // under the lower-case name.
  EXPECT_EQ(offers[0].payload.dump(), R"({"name":"Gedit","program":"Gedit"})");
  EXPECT_EQ(rig.shell.activity().size(), 4u);
  // A hide while hidden does nothing.
  hide_pill(rig.pill(), "a key was pressed", true);
  EXPECT_EQ(rig.shell.activity().size(), 4u);
  // Still 4: the extra hide was not counted. The count also runs on past the limit and is not
  // cleared by the offer.
  EXPECT_EQ(rig.state.skip_counts.at("gedit"), 4u);
}

TEST(HidePill, AClickOnThePillStartsTheCountAgain) {
  Rig rig;
  rig.set(3000, 3);
  // Two counted hides stay one short of the limit, so there is a count for the click to clear.
  for (int i = 0; i < 2; ++i) {
    rig.show();
    hide_pill(rig.pill(), "the page scrolled", true);
  }
  rig.show();
  pill_clicked(rig.pill());
  // The click removes the entry altogether instead of setting it to zero.
  EXPECT_EQ(rig.state.skip_counts.count("gedit"), 0u);
  ASSERT_EQ(rig.players.size(), 1u);
  EXPECT_EQ(rig.players[0].first.text, "some words");
  EXPECT_TRUE(rig.players[0].first.replaceable);
  // The player opens at the pill's corner, not at the pointer or the anchor.
  EXPECT_EQ(rig.players[0].second, (os::Point{510, 514}));
  EXPECT_TRUE(rig.updates.used.load());
  EXPECT_EQ(rig.shell.activity().back(), "You opened Corvanth from the button.");
}

TEST(HidePill, AQuietHideAndATouchedPillAreNeitherWrittenNorCounted) {
  Rig rig;
  // With a limit of 1, a single hide counted by mistake would show up as an offer.
  rig.set(3000, 1);
  rig.show();
  // An empty reason writes no activity line, and false leaves the count alone.
  hide_pill(rig.pill(), "", false);
  rig.show();
  // Opening the menu once marks this show as used, and closing it does not take that back. The
  // hide below therefore asks to be counted and still is not.
  pill_menu(rig.pill(), true);
  pill_menu(rig.pill(), false);
  hide_pill(rig.pill(), "you clicked elsewhere", true);
  EXPECT_TRUE(rig.shell.activity().empty());
  EXPECT_TRUE(rig.sent("suggest-off").empty());
  EXPECT_TRUE(rig.state.skip_counts.empty());
}

TEST(PillClicked, WhileAnUpdateIsRequiredNoPlayerOpensAndTheCountStays) {
  Rig rig;
  rig.show();
  // Leaves a count of 1 and one activity line, so the checks at the end can tell whether the click
  // changed either.
  hide_pill(rig.pill(), "the page scrolled", true);
  rig.show();
  // Set only after the show, so the pill is already up when the click finds that an update is
  // needed. The click still hides it, but counts neither as a use nor as a skip.
  rig.update_required = true;
  pill_clicked(rig.pill());
  EXPECT_FALSE(rig.shown());
  EXPECT_TRUE(rig.players.empty());
  EXPECT_EQ(rig.state.skip_counts.at("gedit"), 1u);
  EXPECT_EQ(rig.shell.activity().size(), 1u);
}

TEST(PillMenu, SizesTheWindowForTheMenuAndBackAtThePillsCorner) {
  Rig rig;
  rig.show("winword");
  // Opening the menu answers the name to display for the program, here "Word" for "winword".
  EXPECT_EQ(pill_menu(rig.pill(), true), "Word");
  EXPECT_EQ(rig.placed.back().width, 244);
  EXPECT_EQ(rig.placed.back().height, 196);
  // The resize starts from the stored corner with no gaps. Adding them again would push the pill
  // 10 right and 14 down each time the menu opened or closed.
  EXPECT_EQ(rig.placed.back().at, (os::Point{510, 514}));
  EXPECT_EQ(rig.placed.back().gap_x, 0);
  pill_menu(rig.pill(), false);
  EXPECT_EQ(rig.placed.back().width, 132);
  EXPECT_EQ(rig.pill_state.rect, (PlacedRect{510, 514, 132, 36}));
}

// The first show after start may come before the page has measured: the
// report then sizes the shown pill at its corner, but never the open menu.
TEST(PillMeasured, AWidthThatComesAfterTheShowSizesThePillWhereItStands) {
  Rig rig;
  rig.show();
  ASSERT_EQ(rig.placed.size(), 1u);
  EXPECT_EQ(rig.placed[0].width, 132);
  // 142.4 is rounded up to 143, which differs from the default of 132 the pill was shown with, so
  // it is placed a second time.
  pill_measured(rig.pill(), 142.4);
  ASSERT_EQ(rig.placed.size(), 2u);
  EXPECT_EQ(rig.placed[1].width, 143);
  EXPECT_EQ(rig.placed[1].at, (os::Point{510, 514}));
  EXPECT_EQ(rig.placed[1].gap_x, 0);
  EXPECT_EQ(rig.pill_state.rect, (PlacedRect{510, 514, 143, 36}));
  pill_measured(rig.pill(), 142.9);  // the same width once rounded
  pill_menu(rig.pill(), true);
  // While the menu is open the new width is only remembered, as resizing now would cut the menu's
  // window down. Closing the menu then uses it.
  pill_measured(rig.pill(), 160);
  EXPECT_EQ(rig.placed.size(), 3u);  // only the menu's
  pill_menu(rig.pill(), false);
  EXPECT_EQ(rig.placed.back().width, 160);
  hide_pill(rig.pill(), "", false);
  // A hidden pill is not placed either, so the count stays at 4; the width waits for the next
  // show.
  pill_measured(rig.pill(), 170);
  EXPECT_EQ(rig.placed.size(), 4u);
  rig.show();
  EXPECT_EQ(rig.placed.back().width, 170);
}

TEST(PillAction, EachChoiceChangesTheSettingsHidesThePillAndSaysWhat) {
  // An action that is not known is treated like "settings". Excluding a program with a blank name
  // still hides the pill but changes, writes and saves nothing.
  struct Case {
    const char* action;
    const char* program;
    const char* message;  // nullptr: nothing is written
    bool hotkey_only, paused;
    std::set<std::string> excluded;
    int focused;
  } cases[] = {
      {"hotkeyOnly", "gedit", "Corvanth now opens only with Ctrl+Alt+S.", true, false, {}, 0},
      {"exclude", "GEdit", "Corvanth is now off in this app. Turn it back on at the top of Settings.", false, false,
       {"gedit"}, 0},
      {"exclude", " \t", nullptr, false, false, {}, 0},
      {"pause", "gedit", "Corvanth is paused. Turn it back on from the tray icon or the top of Settings.", false, true,
       {}, 0},
      {"settings", "gedit", "Settings opened.", false, false, {}, 1},
      {"anything else", "gedit", "Settings opened.", false, false, {}, 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.show(c.program);
    pill_action(rig.pill(), c.action);
    EXPECT_FALSE(rig.shown()) << c.action;
    EXPECT_EQ(rig.state.settings.mode == Mode::HotkeyOnly, c.hotkey_only) << c.action;
    EXPECT_EQ(rig.state.settings.paused, c.paused) << c.action;
    // Excluded programs are stored in lower case, so "GEdit" is listed as "gedit".
    EXPECT_EQ(rig.state.settings.excluded_apps, c.excluded) << c.action;
    EXPECT_EQ(rig.settings_focused, c.focused) << c.action;
    const auto lines = rig.shell.activity();
    if (c.message) {
      EXPECT_EQ(lines, (std::vector<std::string>{c.message})) << c.action;
      // Stored again even when unchanged.
      EXPECT_TRUE(std::filesystem::exists(rig.state.settings_path)) << c.action;
    } else {
      EXPECT_TRUE(lines.empty()) << c.action;
      EXPECT_FALSE(std::filesystem::exists(rig.state.settings_path)) << c.action;
    }
  }
}

// The list a save would refuse is never saved: past 1,000 programs, or for
// a name longer than 255 bytes, the pill says so and leaves the settings.
TEST(PillAction, TurningOffPastTheListsLimitsSaysSoAndSavesNothing) {
  const auto listed = [](std::size_t count) {
    std::set<std::string> apps;
    // The names run from program0 upwards, so a list of 1,000 already holds the program7 that one
    // of the cases turns off again.
    for (std::size_t i = 0; apps.size() < count; ++i) apps.insert("program" + std::to_string(i));
    return apps;
  };
  const std::string full =
      "Corvanth is already off in 1,000 apps, the most it keeps, so it stays on here. Turn it back on in another app "
      "in Settings first.";
  const std::string too_long = "This app's name is longer than Corvanth's list of apps keeps, so Corvanth stays on here.";
  const std::string added = "Corvanth is now off in this app. Turn it back on at the top of Settings.";
  // The limits are inclusive: a program may become the 1,000th, and a name may have 255 bytes. A
  // full list refuses only a new name, so one already on it gets the usual message and is saved.
  struct Case {
    std::size_t before;
    std::string program;
    std::string message;
    std::size_t after;  // the list's size; the file is written when it grew or stayed with the program on it
  } cases[] = {
      {1000, "gedit", full, 1000},
      {999, "gedit", added, 1000},
      {1000, "program7", added, 1000},  // already off there: nothing to add
      {0, std::string(256, 'x'), too_long, 0},
      {0, std::string(255, 'x'), added, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " " + std::to_string(c.before));
    Rig rig;
    // Filled in directly, past any check on the way, and before the show, so that the action meets
    // a list already at its limit.
    rig.state.settings.excluded_apps = listed(c.before);
    rig.show(c.program);
    pill_action(rig.pill(), "exclude");
    EXPECT_FALSE(rig.shown());
    EXPECT_EQ(rig.shell.activity(), std::vector<std::string>{c.message});
    EXPECT_EQ(rig.state.settings.excluded_apps.size(), c.after);
    if (c.message == added) {
      // What was saved reads back whole, and the settings window may save it again.
      const SettingsOnDisk on_disk = read_settings_file(rig.state.settings_path);
      EXPECT_EQ(on_disk.unreadable, std::nullopt);
      // The whole settings are compared, so a save that kept the list but lost another setting
      // would fail too.
      EXPECT_EQ(on_disk.settings, rig.state.settings);
    } else {
      EXPECT_FALSE(std::filesystem::exists(rig.state.settings_path));
    }
  }
}

// Jobs run at once on the calling thread, so a reply is complete when send returns. The dispatcher
// is declared in the derived struct and so goes away before the state its commands work on.
struct CommandRig : Rig {
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  CommandRig() { install_pill_commands(dispatcher, pill()); }
  // Builds a message as the pill's page would send it and hands back the reply, which records
  // whether the call was refused.
  std::shared_ptr<RecordingReply> send(std::string name, std::variant<Json, Bytes> payload) {
    auto reply = std::make_shared<RecordingReply>();
    dispatcher.handle(Message{std::move(name), std::move(payload), "pill", reply});
    return reply;
  }
};

Bytes bytes(std::string_view text) { return Bytes{{text.begin(), text.end()}}; }

TEST(PillCommands, BadArgumentsAreRefusedBeforeTheBody) {
  CommandRig rig;
  rig.show();
  // The raw bytes carry what a Json value cannot be built to show: NaN is not JSON, 1e999 is too
  // large for a double, and the third text breaks off. The others are valid JSON with a wrong type
  // or a missing field.
  const std::pair<const char*, std::variant<Json, Bytes>> calls[] = {
      {"pill_measured", bytes(R"({"width":NaN})")},
      {"pill_measured", bytes(R"({"width":1e999})")},
      {"pill_measured", bytes(R"({"width":)")},
      {"pill_measured", Json{{"width", "wide"}}},
      {"pill_measured", Json::object()},
      {"pill_action", Json{{"action", 42}}},
      {"pill_action", Json{{"action", nullptr}}},
      {"pill_menu", Json{{"open", "yes"}}},
  };
  for (const auto& [name, payload] : calls) {
    auto reply = rig.send(name, payload);
    EXPECT_TRUE(reply->refused) << name << " " << reply->text;
  }
  // A refused call must leave no trace: no width is remembered, the pill stays up and the settings
  // keep their defaults.
  EXPECT_FALSE(rig.pill_state.measured_width.has_value());
  EXPECT_TRUE(rig.shown());
  EXPECT_EQ(rig.state.settings, Settings{});
}

TEST(PillCommands, AHugeWidthIsHeldAtTheMostAndStaleCallsDoNothing) {
  CommandRig rig;
  // 1e300 is huge but finite, so it is accepted and held at 200 when used, unlike 1e999 above.
  EXPECT_FALSE(rig.send("pill_measured", Json{{"width", 1e300}})->refused);
  rig.show();
  EXPECT_EQ(rig.placed.back().width, 200);
  hide_pill(rig.pill(), "", false);
  // The page's calls for a pill that is gone: nothing is opened or changed.
  EXPECT_FALSE(rig.send("pill_action", Json{{"action", "pause"}})->refused);
  EXPECT_FALSE(rig.send("pill_clicked", Json::object())->refused);
  EXPECT_FALSE(rig.state.settings.paused);
  EXPECT_TRUE(rig.players.empty());
  EXPECT_TRUE(rig.shell.activity().empty());
}

TEST(ReadShortcutKeys, OnlyTheReadShortcutsOwnKeysKeepThePill) {
  const Shortcut read = default_shortcut(Purpose::Read);  // Ctrl+Alt+S
  // The pill stays when at least one of the shortcut's keys is down and no other modifier is. Menu
  // is the platform's name for the Alt key.
  struct Case {
    std::set<std::uint16_t> held;
    bool own;
  } cases[] = {
      {{}, false},                                          // a key typed and let go already
      {{os::vk::Control}, true},                            // the shortcut on its way
      {{os::vk::Control, os::vk::Menu}, true},
      {{os::vk::Control, os::vk::Menu, 'S'}, true},
      {{'S'}, true},
      {{os::vk::Control, os::vk::Shift}, false},            // a modifier the shortcut lacks
      {{os::vk::Shift, 'S'}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(only_read_keys_held(read, [&](std::uint16_t key) { return c.held.count(key) > 0; }), c.own)
        << c.held.size();
}

TEST(WatchRoutes, PressesKeysAndWheelTurnsHideThePillForTheirReasons) {
  // The pill covers 510 to 641 across and 514 to 549 down, so (520, 520) is on it and (20, 20) is
  // not. Only a left press outside hides it, though the player's handling gets all three presses.
  struct Case {
    selection::WatchEvent event;
    bool read_keys_held;
    bool hidden;
    const char* line;
    int outside;  // calls of the player's press handling
    int learned;  // readings of the placing facts ahead of a show
  } cases[] = {
      {{Kind::LeftPressed, {520, 520}, std::nullopt}, false, false, nullptr, 1, 1},  // on the pill: the page's
      {{Kind::LeftPressed, {20, 20}, std::nullopt}, false, true, "Hidden because you clicked elsewhere.", 1, 1},
      {{Kind::OtherPressed, {20, 20}, std::nullopt}, false, false, nullptr, 1, 0},
      {{Kind::KeyPressed, {}, std::nullopt}, false, true, "Hidden because a key was pressed.", 0, 0},
      {{Kind::KeyPressed, {}, std::nullopt}, true, false, nullptr, 0, 0},  // the read shortcut's own keydown
      {{Kind::Scrolled, {}, std::nullopt}, false, true, "Hidden because the page scrolled.", 0, 0},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.show();
    int outside = 0, learned = 0;
    Pill pill = rig.pill();
    // Counts only the calls without a point, which are the readings made ahead of a show. It has
    // to be set before the routes are built from this pill.
    pill.learn_placement = [&](std::optional<os::Point> at) { learned += at ? 0 : 1; };
    WatchRoutes routes{AfterSelection{pill}};
    routes.pressed_outside = [&](os::Point) { ++outside; };
    routes.keys_of_read_held = [&] { return c.read_keys_held; };
    route_watch_event(routes, c.event);
    const std::string name = watch_event_line(c.event);
    EXPECT_EQ(rig.shown(), !c.hidden) << name;
    EXPECT_EQ(rig.shell.activity(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << name;
    EXPECT_EQ(outside, c.outside) << name;
    EXPECT_EQ(learned, c.learned) << name;
  }
}

TEST(WatchRoutes, AKeyOrWheelWhileThePillIsHiddenWritesNothing) {
  Rig rig;
  bool asked = false;
  WatchRoutes routes{AfterSelection{rig.pill()}};
  // Answering true alone would also keep a key press from hiding anything, so the flag is needed
  // to show that the question was never put.
  routes.keys_of_read_held = [&] { return asked = true; };
  route_watch_event(routes, {Kind::KeyPressed, {}, std::nullopt});
  route_watch_event(routes, {Kind::Scrolled, {}, std::nullopt});
  EXPECT_TRUE(rig.shell.activity().empty());
  EXPECT_FALSE(asked);  // the keyboard is asked only while the pill shows
}

TEST(AfterSelection, AFreshSelectionShowsThePillAndAPauseIsToldOnce) {
  Rig rig;
  // The same object serves all three calls below, as they are to be seen as one run of selections.
  AfterSelection after{rig.pill()};
  selection::Selection selection{"two words"};
  selection.app = "gedit";
  selection.gesture = true;
  selection.cursor = {40, 50};
  show_pill_after_selection(after, selection);
  EXPECT_TRUE(rig.shown());
  // The pill goes by the cursor stored with the selection, not by where the pointer is now, which
  // in this rig is still (500, 500).
  EXPECT_EQ(rig.placed.back().at, (os::Point{40, 50}));
  EXPECT_EQ(rig.shell.activity(), (std::vector<std::string>{"Shown after your selection."}));

  // Hidden quietly, so that no further line gets in among those compared at the end.
  hide_pill(rig.pill(), "", false);
  {
    std::lock_guard lock(rig.state.settings_lock);
    rig.state.settings.paused = true;
  }
  show_pill_after_selection(after, selection);
  // The second selection during the same pause must add no line, or each selection would repeat
  // the message.
  show_pill_after_selection(after, selection);
  EXPECT_FALSE(rig.shown());
  EXPECT_EQ(rig.shell.activity(),
            (std::vector<std::string>{"Shown after your selection.", "Corvanth is paused."}));
}

TEST(AfterSelection, TheExtensionFlagNeedsABrowserWhereTheExtensionWorks) {
  using selection::BrowserFamily;
  selection::ExtensionStatus chrome_only;
  chrome_only.flags[0] = true;  // active in Chrome, not allowed in its private windows
  selection::ExtensionStatus chrome_private = chrome_only;
  chrome_private.flags[1] = true;
  // The status is held by reference, so both objects above must outlive the table.
  struct Case {
    std::optional<BrowserFamily> browser;
    const selection::ExtensionStatus& status;
    // Unknown is taken as favourable in both columns: the extension is assumed to work and the
    // window not to be private. A private window also needs the second flag, and Chrome's flags
    // say nothing for Edge.
    YesNo works, is_private;
    bool handles;
  } cases[] = {
      {std::nullopt, chrome_private, YesNo::Yes, YesNo::No, false},
      {BrowserFamily::Chrome, chrome_only, YesNo::Unknown, YesNo::Unknown, true},
      {BrowserFamily::Chrome, chrome_only, YesNo::No, YesNo::No, false},
      {BrowserFamily::Chrome, chrome_only, YesNo::Yes, YesNo::Yes, false},
      {BrowserFamily::Chrome, chrome_private, YesNo::Yes, YesNo::Yes, true},
      {BrowserFamily::Edge, chrome_private, YesNo::Yes, YesNo::No, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extension_handles(c.browser, c.status, c.works, c.is_private), c.handles);
}

}  // namespace
}  // namespace corvanth
