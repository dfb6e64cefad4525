// Placing the small windows beside a point, and bringing a window of ours
// forward and handing the foreground back, through a fake shell and fake
// desktop services.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_window_focus.h"
#include "pill/pill.h"
#include "placement/focus_helpers.h"
#include "placement/placement.h"

namespace corvanth {
namespace {

using namespace std::chrono_literals;
using os::fake::FakeWindowFocus;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr os::WorkArea kScreen{0, 0, 1920, 1040};  // 1920 x 1080 less a 40-pixel taskbar

TEST(PlaceIn, BesideThePointFlippedAtTheEdgesAndHeldInside) {
  struct Case {
    const char* name;
    os::WorkArea area;
    os::Point point;
    std::int32_t gap_x, gap_y, width, height;
    os::Point expected;
  };
  const Case cases[] = {
      {"room right and below", kScreen, {500, 500}, 10, 14, 132, 36, {510, 514}},
      {"no room right: left of the point", kScreen, {1800, 500}, 10, 14, 132, 36, {1658, 514}},
      {"no room below: above the point", kScreen, {100, 1030}, 10, 14, 132, 36, {110, 980}},
      {"ends exactly on the right edge: stays right", kScreen, {1778, 500}, 10, 14, 132, 36, {1788, 514}},
      {"one pixel over: flips", kScreen, {1779, 500}, 10, 14, 132, 36, {1637, 514}},
      {"ends exactly on the bottom edge: stays below", kScreen, {0, 990}, 10, 14, 132, 36, {10, 1004}},
      {"wider and taller than the area: left and top edges", kScreen, {700, 600}, 10, 14, 2000, 1100, {0, 0}},
      {"flipped past the left edge: held at it", kScreen, {50, 50}, 10, 14, 1900, 36, {0, 64}},
      {"point left of the area", kScreen, {-500, -300}, 10, 14, 132, 36, {0, 0}},
      {"player gap (0, 8)", kScreen, {1900, 1000}, 0, 8, 400, 640, {1500, 352}},
      {"a monitor left of the primary", {-1920, 0, 1920, 1040}, {-100, 500}, 10, 14, 132, 36, {-242, 514}},
      {"no work area: nothing is moved", kUnboundedArea, {1800, 1030}, 10, 14, 132, 36, {1810, 1044}},
      {"no work area, far out: held at its edges", kUnboundedArea, {kMin, kMax}, 0, 0, 100, 100,
       {-1073741824, 1073741723}},
      {"beyond the 32-bit range: saturates", {2147483000, 0, 4000000000u, 100}, {2147483600, 0}, 100, 0, 50, 10,
       {kMax, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_in(c.area, c.point, c.gap_x, c.gap_y, c.width, c.height), c.expected) << c.name;
  }
}

TEST(ToPhysical, RoundsHalvesAwayFromZeroAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double logical, scale;
    std::int32_t expected;
  };
  const Case cases[] = {
      {132, 1.25, 165}, {36, 1.25, 45},   {244, 1.25, 305},     {196, 1.25, 245},  {132, 1.0, 132},
      {0.5, 1.0, 1},    {-0.5, 1.0, -1},  {2.5, 1.0, 3},        {1.4999, 1.0, 1},  {101, 1.5, 152},
      {nan, 1.0, 0},    {132, nan, 0},    {1e300, 1.0, kMax},   {-1e300, 1.0, kMin}, {inf, 1.0, kMax},
      {-inf, 2.0, kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(to_physical(c.logical, c.scale), c.expected) << c.logical << " x " << c.scale;
}

class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The primary monitor, and a second one at 125 % to its right.
    monitors_.list = {{{0, 0, 1920, 1080}, kScreen, 1.0}, {{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.25}};
    shell_.handles = {{"pill", 0x51}, {"player", 0x52}, {"card", std::nullopt}};
  }

  fake::FakeShell shell_;
  os::fake::FakeMonitors monitors_;
  FakeWindowFocus windows_;
  os::fake::FakeKeyboard keyboard_;
  os::fake::FakeClock clock_;
  FrontApp front_;
  std::vector<std::function<void()>> started_;
  WindowDesk desk_{shell_, monitors_, windows_, keyboard_, clock_, front_,
                   [this](std::function<void()> body) { started_.push_back(std::move(body)); }};
};

TEST_F(Placement, TheWorkAreaIsTheMonitorsAtThePointElseTheWindowsOwn) {
  EXPECT_EQ(monitor_work_area(desk_, "pill", {2000, 100}), monitors_.list[1].work_area);
  // A point outside every monitor falls back to the window's current monitor.
  monitors_.window_monitor[0x51] = 1;
  EXPECT_EQ(monitor_work_area(desk_, "pill", {-5000, -5000}), monitors_.list[1].work_area);
  // A window without a native handle has no current monitor.
  EXPECT_EQ(monitor_work_area(desk_, "card", {-5000, -5000}), std::nullopt);
}

TEST_F(Placement, PlaceNearMovesTheWindowWithinTheWorkAreaAtThePoint) {
  EXPECT_EQ(place_near(desk_, "player", {1800, 300}, 0, 8, 400, 640), (os::Point{1400, 308}));
  // On the second monitor, its own edges count: 1920 is its left edge.
  EXPECT_EQ(place_near(desk_, "player", {1925, 1300}, 0, 8, 400, 640), (os::Point{1925, 652}));
  // Nowhere known: nothing flips.
  EXPECT_EQ(place_near(desk_, "card", {-5000, 99999}, 0, 8, 400, 640), (os::Point{-5000, 100007}));
  EXPECT_EQ(shell_.taken_log(), (std::vector<std::string>{"position player 1400,308", "position player 1925,652",
                                                          "position card -5000,100007"}));
}

TEST_F(Placement, SizeAndPlaceScalesLogicalSizesByTheWindowsMonitor) {
  // The pill on the 125 % monitor: 132 x 36 logical is 165 x 45 physical,
  // and it is the physical width that decides the flip at the right edge.
  monitors_.window_monitor[0x51] = 1;
  EXPECT_EQ(size_and_place(desk_, "pill", 132, 36, {4400, 500}, 10, 14), (PlacedRect{4225, 514, 165, 45}));
  EXPECT_EQ(size_and_place(desk_, "pill", 244, 196, {3000, 1300}, 0, 0), (PlacedRect{3000, 1055, 305, 245}));
  EXPECT_EQ(shell_.taken_log(), (std::vector<std::string>{"size pill 165x45", "position pill 4225,514",
                                                          "size pill 305x245", "position pill 3000,1055"}));

  // A scale that cannot be read counts as 1; a negative size is set as 0.
  EXPECT_EQ(size_and_place(desk_, "card", 380, 250, {100, 100}, 0, 0), (PlacedRect{100, 100, 380, 250}));
  monitors_.list[1].scale = std::nan("");
  EXPECT_EQ(size_and_place(desk_, "pill", 132, -36, {100, 100}, 10, 14).height, -36);
  EXPECT_EQ(shell_.taken_log(), (std::vector<std::string>{"size card 380x250", "position card 100,100",
                                                          "size pill 132x0", "position pill 110,114"}));
}

TEST_F(Placement, ThePillTakesTheScaleAndWorkAreaOfTheMonitorAtThePoint) {
  // The pill still sits on the primary monitor; the selection is on the 125 % one.
  monitors_.window_monitor[0x51] = 0;
  EXPECT_EQ(place_pill(desk_, 132, 36, {4400, 1390}, 10, 14), (PlacedRect{4225, 1331, 165, 45}));
  // A point on no monitor: the window's own monitor, as size_and_place does.
  EXPECT_EQ(place_pill(desk_, 132, 36, {-50, -50}, 10, 14), (PlacedRect{0, 0, 132, 36}));
  EXPECT_EQ(shell_.taken_log(), (std::vector<std::string>{"size pill 165x45", "position pill 4225,1331",
                                                          "size pill 132x36", "position pill 0,0"}));
}

// A known monitor places without a read; with the last size sent kept, an
// unchanged size is not asked again, and the fallback forgets it.
TEST_F(Placement, ThePillPlacesWithAKnownMonitorAndSendsOnlyANewSize) {
  monitors_.window_monitor[0x51] = 0;  // the fallback's own monitor
  PillSizeSent sent;
  const os::Monitor known{{0, 0, 1000, 800}, {0, 0, 1000, 760}, 2.0};
  EXPECT_EQ(place_pill(desk_, 132, 36, {100, 100}, 10, 14, known, &sent), (PlacedRect{110, 114, 264, 72}));
  EXPECT_EQ(place_pill(desk_, 132, 36, {300, 700}, 10, 14, known, &sent), (PlacedRect{310, 614, 264, 72}));
  EXPECT_EQ(place_pill(desk_, 140, 36, {300, 100}, 10, 14, known, &sent).width, 280);
  EXPECT_EQ(place_pill(desk_, 132, 36, {-50, -50}, 10, 14, std::nullopt, &sent), (PlacedRect{0, 0, 132, 36}));
  EXPECT_EQ(place_pill(desk_, 132, 36, {100, 100}, 10, 14, known, &sent).width, 264);
  EXPECT_EQ(shell_.taken_log(),
            (std::vector<std::string>{"size pill 264x72", "position pill 110,114", "position pill 310,614",
                                      "size pill 280x72", "position pill 310,114", "size pill 132x36",
                                      "position pill 0,0", "size pill 264x72", "position pill 110,114"}));
}

TEST_F(Placement, FocusWindowNotesTheApplicationBeforeBringingOursForward) {
  windows_.add(0x10, 77);
  windows_.add(0x52, FakeWindowFocus::kOwnProcess);
  windows_.foreground = 0x10;
  focus_window(desk_, "player");
  EXPECT_EQ(front_.focus_generation.load(), 1u);
  ASSERT_TRUE(front_.remembered());
  EXPECT_EQ(front_.remembered()->window, 0x10u);
  EXPECT_EQ(shell_.taken_log(), std::vector<std::string>{"focus player"});
  EXPECT_TRUE(keyboard_.batches.empty());

  // Already in front: nothing is asked, nothing injected.
  windows_.foreground = 0x52;
  focus_window(desk_, "player");
  EXPECT_TRUE(shell_.taken_log().empty());
  EXPECT_EQ(front_.remembered()->window, 0x10u) << "our own window is never remembered";

  // Refused: the unassigned key, then once more whatever the answer.
  windows_.foreground = 0x10;
  shell_.focus_answers = {false, false};
  focus_window(desk_, "player");
  EXPECT_EQ(shell_.taken_log(), (std::vector<std::string>{"focus player", "focus player"}));
  ASSERT_EQ(keyboard_.batches.size(), 1u);
  EXPECT_EQ(keyboard_.batches[0].size(), 2u);
  EXPECT_EQ(keyboard_.batches[0][0].key, os::vk::Unassigned);

  // No native handle: the shell is asked, and that is all.
  focus_window(desk_, "card");
  EXPECT_EQ(shell_.taken_log(), std::vector<std::string>{"focus card"});
  EXPECT_EQ(front_.focus_generation.load(), 4u);
}

TEST_F(Placement, ReturnFocusTriesAtOnceThenRetriesOnItsOwnThread) {
  windows_.add(0x10, 77);
  windows_.add(0x52, FakeWindowFocus::kOwnProcess);
  windows_.foreground = 0x52;
  focus_window(desk_, "player");  // the player opens over the application...
  windows_.foreground = 0x10;
  note_foreground(front_, windows_, 0x10);
  windows_.foreground = 0x52;
  windows_.moves_foreground = false;
  std::vector<std::chrono::milliseconds> tries;
  windows_.on_set_foreground = [&](os::WindowHandle window) {
    EXPECT_EQ(window, 0x10u);
    tries.push_back(clock_.elapsed());
  };

  return_focus(desk_, "player", false);  // ...and closes with its own button
  EXPECT_EQ(front_.focus_generation.load(), 2u);
  EXPECT_EQ(tries, std::vector{0ms}) << "the first try, while the player is still in front";
  ASSERT_EQ(started_.size(), 1u);
  windows_.windows[0x52].state.visible = false;  // hidden now
  started_[0]();
  EXPECT_EQ(tries, (std::vector{0ms, 100ms, 300ms, 700ms}));

  // A press elsewhere: the first try leaves the focus alone; a focus request
  // before the first retry stops the rest.
  tries.clear();
  started_.clear();
  return_focus(desk_, "player", true);
  EXPECT_TRUE(tries.empty());
  focus_window(desk_, "card");
  started_[0]();
  EXPECT_TRUE(tries.empty());

  // A window without a native handle: nothing to hand back from.
  started_.clear();
  return_focus(desk_, "card", false);
  EXPECT_TRUE(started_.empty());
}

}  // namespace
}  // namespace corvanth
