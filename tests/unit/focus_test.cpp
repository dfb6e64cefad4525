// The remembered application window, the foreground watcher and handing
// the foreground back, against fake desktop windows and a fake clock.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_foreground_watch.h"
#include "fakes/fake_window_focus.h"
#include "focus/front_app.h"
#include "focus/hand_back.h"

namespace corvanth {
namespace {

using namespace std::chrono_literals;
using os::fake::FakeWindowFocus;

constexpr os::WindowHandle kApp = 0x100;    // the user's application
constexpr os::WindowHandle kOther = 0x200;  // another application
constexpr os::WindowHandle kPlayer = 0x300; // ours, going away
constexpr os::WindowHandle kCard = 0x400;   // ours, another one
constexpr std::uint32_t kAppProcess = 11;
constexpr std::uint32_t kOtherProcess = 22;

TEST(AppWindowClass, ShellSurfacesNeverCount) {
  for (const char* shell :
       {"", "#32768", "Progman", "WorkerW", "Shell_TrayWnd", "Shell_SecondaryTrayWnd", "TaskSwitcherWnd",
        "MultitaskingViewFrame", "ForegroundStaging", "tooltips_class32", "NotifyIconOverflowWindow",
        "TopLevelWindowForOverflowXamlIsland", "Windows.UI.Core.CoreWindow", "XamlExplorerHostIslandWindow",
        "Shell_InputSwitchTopLevelWindow"}) {
    EXPECT_FALSE(is_app_window_class(shell)) << shell;
  }
  // Exact names only: letter case and near misses are application windows.
  for (const char* app : {"Notepad", "progman", "Shell_TrayWnd ", "WorkerW2", "Chrome_WidgetWin_1", "Gnome-terminal"}) {
    EXPECT_TRUE(is_app_window_class(app)) << app;
  }
}

class NoteForeground : public ::testing::Test {
 protected:
  void SetUp() override {
    windows_.add(kApp, kAppProcess);
    windows_.add(kOther, kOtherProcess);
    windows_.add(kPlayer, FakeWindowFocus::kOwnProcess);
  }
  std::optional<os::WindowHandle> remembered() const {
    auto window = front_.remembered();
    return window ? std::optional(window->window) : std::nullopt;
  }

  FrontApp front_;
  FakeWindowFocus windows_;
};

TEST_F(NoteForeground, RemembersOnlyOtherProgramsApplicationWindows) {
  note_foreground(front_, windows_, kApp);
  ASSERT_EQ(remembered(), kApp);
  EXPECT_EQ(front_.remembered()->owner, (os::WindowOwner{kAppProcess, kAppProcess + 1}));

  // None of these replaces it.
  windows_.add(0x500, 33, "Shell_TrayWnd");
  windows_.add(0x501, 33, "");
  windows_.add(0x502, 33, "Panel").desktop_surface = true;
  for (os::WindowHandle passing : {os::WindowHandle{0}, kPlayer, os::WindowHandle{0x500}, os::WindowHandle{0x501},
                                   os::WindowHandle{0x502}}) {
    note_foreground(front_, windows_, passing);
    EXPECT_EQ(remembered(), kApp) << passing;
  }

  // A child or owned window in front is remembered as its root window.
  windows_.add(0x201, kOtherProcess, "Edit").root = kOther;
  note_foreground(front_, windows_, 0x201);
  EXPECT_EQ(remembered(), kOther);

  // A child of one of our windows is ours, whatever its own class.
  windows_.add(0x301, kOtherProcess, "Edit").root = kPlayer;
  note_foreground(front_, windows_, 0x301);
  EXPECT_EQ(remembered(), kOther);
}

TEST_F(NoteForeground, TheWatcherFollowsTheForegroundAndForgetsADestroyedWindow) {
  os::fake::FakeForegroundWatch watch;
  watch.initial = kApp;
  std::thread watcher([&] { front_app_thread(front_, windows_, watch); });
  ASSERT_TRUE(watch.wait_running());
  EXPECT_EQ(remembered(), kApp) << "the window in front at the start";
  EXPECT_EQ(watch.watched_window(), kApp);

  windows_.add(0x500, 33, "Progman");
  for (os::WindowHandle window : {os::WindowHandle{0x500}, kPlayer}) watch.bring_forward(window);
  EXPECT_EQ(remembered(), kApp);
  watch.bring_forward(kOther);
  EXPECT_EQ(remembered(), kOther);
  EXPECT_EQ(watch.watched_window(), kOther) << "the watched window follows the remembered one";

  watch.destroy(kApp);  // no longer remembered: nothing changes
  EXPECT_EQ(remembered(), kOther);
  watch.destroy(kOther);
  EXPECT_EQ(remembered(), std::nullopt);

  watch.stop();
  watcher.join();
}

TEST_F(NoteForeground, AWatchTheDesktopRefusesEndsAtOnce) {
  os::fake::FakeForegroundWatch watch;
  watch.initial = kApp;
  watch.refuse = true;
  front_app_thread(front_, windows_, watch);  // returns: nothing to wait for
  EXPECT_EQ(remembered(), std::nullopt);
}

// The decision table of a hand-back.
TEST(HandBackRules, WhenAHandBackActs) {
  struct Case {
    bool pressed_elsewhere;
    FrontNow front;
    bool at_first, at_retry;  // attempt 0; attempts 1 to 3
  };
  const Case cases[] = {
      {false, FrontNow::Nothing, true, true},
      {false, FrontNow::OwnHidden, true, true},
      {false, FrontNow::ClosingVisible, true, false},
      {false, FrontNow::OtherOwnVisible, false, false},
      {false, FrontNow::Foreign, false, false},
      {true, FrontNow::Nothing, false, true},
      {true, FrontNow::OwnHidden, false, true},
      {true, FrontNow::ClosingVisible, false, false},
      {true, FrontNow::OtherOwnVisible, false, false},
      {true, FrontNow::Foreign, false, false},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.pressed_elsewhere) + "/" + std::to_string(static_cast<int>(c.front));
    EXPECT_EQ(hand_back_allowed(c.pressed_elsewhere, c.front, 0), c.at_first) << name;
    for (int attempt : {1, 2, 3}) {
      EXPECT_EQ(hand_back_allowed(c.pressed_elsewhere, c.front, attempt), c.at_retry) << name;
    }
  }
}

class HandBack : public NoteForeground {
 protected:
  void SetUp() override {
    NoteForeground::SetUp();
    windows_.add(kCard, FakeWindowFocus::kOwnProcess);
    note_foreground(front_, windows_, kApp);
    windows_.foreground = kPlayer;
  }
  std::vector<os::WindowHandle> give_back(bool pressed_elsewhere = false, int attempt = 0) {
    windows_.requests.clear();
    give_focus_back(front_, windows_, keyboard_, pressed_elsewhere, kPlayer, attempt);
    return windows_.requests;
  }

  os::fake::FakeKeyboard keyboard_;
  os::fake::FakeClock clock_;
};

TEST_F(HandBack, ClassifiesTheForeground) {
  EXPECT_EQ(front_now(windows_, 0, kPlayer), FrontNow::Nothing);
  EXPECT_EQ(front_now(windows_, kApp, kPlayer), FrontNow::Foreign);
  EXPECT_EQ(front_now(windows_, 0x999, kPlayer), FrontNow::Foreign) << "a window whose process is unknown";
  EXPECT_EQ(front_now(windows_, kPlayer, kPlayer), FrontNow::ClosingVisible);
  EXPECT_EQ(front_now(windows_, kCard, kPlayer), FrontNow::OtherOwnVisible);
  windows_.add(0x302, FakeWindowFocus::kOwnProcess, "Child").root = kPlayer;
  EXPECT_EQ(front_now(windows_, 0x302, kPlayer), FrontNow::ClosingVisible) << "judged by its root window";
  windows_.windows[kCard].state.visible = false;
  EXPECT_EQ(front_now(windows_, kCard, kPlayer), FrontNow::OwnHidden);
}

TEST_F(HandBack, BringsTheRememberedWindowForward) {
  EXPECT_EQ(give_back(), std::vector{kApp});
  EXPECT_EQ(windows_.foreground, kApp);
  EXPECT_TRUE(keyboard_.batches.empty());
  // Now that it is in front, a further try has nothing to do.
  EXPECT_TRUE(give_back(false, 1).empty());
}

TEST_F(HandBack, NothingIsBroughtForwardThatCannotTakeTheForeground) {
  const std::pair<const char*, std::function<void(os::fake::FakeWindow&)>> changes[] = {
      {"minimised", [](os::fake::FakeWindow& w) { w.state.minimized = true; }},
      {"hidden", [](os::fake::FakeWindow& w) { w.state.visible = false; }},
      {"destroyed", [](os::fake::FakeWindow& w) { w.state = {}; w.owner.reset(); }},
      // The desktop gave the destroyed window's handle to a window of another
      // program (or another thread of the same one).
      {"reused by another process", [](os::fake::FakeWindow& w) { w.owner = os::WindowOwner{99, 100}; }},
      {"reused by another thread", [](os::fake::FakeWindow& w) { w.owner->thread += 1; }},
  };
  for (const auto& [name, change] : changes) {
    const os::fake::FakeWindow before = windows_.windows[kApp];
    change(windows_.windows[kApp]);
    windows_.foreground = kPlayer;
    EXPECT_TRUE(give_back().empty()) << name;
    windows_.windows[kApp] = before;
  }
  EXPECT_EQ(give_back(), std::vector{kApp}) << "restored, it is usable again";

  FrontApp nothing_remembered;
  windows_.foreground = 0;
  give_focus_back(nothing_remembered, windows_, keyboard_, false, kPlayer, 1);
  EXPECT_EQ(windows_.requests, std::vector{kApp}) << "only the earlier request";
}

TEST_F(HandBack, AWindowOfOursBroughtForwardMeanwhileKeepsTheFocus) {
  // After the player showed, the person opened another window of ours, then
  // went back to the player to close it: the keyboard goes to that window.
  for (os::WindowHandle front : {kPlayer, kCard, kPlayer}) note_foreground(front_, windows_, front);
  EXPECT_EQ(front_.remembered()->window, kApp) << "ours are never the application";
  EXPECT_EQ(give_back(), std::vector{kCard});
  windows_.foreground = kPlayer;
  windows_.windows[kCard].state.visible = false;  // closed since
  EXPECT_EQ(give_back(), std::vector{kApp});
  // Back in the application after it: the application again.
  windows_.windows[kCard].state.visible = true;
  note_foreground(front_, windows_, kCard);
  note_foreground(front_, windows_, kApp);
  windows_.foreground = kPlayer;
  EXPECT_EQ(give_back(), std::vector{kApp});
}

TEST_F(HandBack, ARefusalPressesTheUnassignedKeyAndAsksOnceMore) {
  windows_.answers = {false, false};
  EXPECT_EQ(give_back(), (std::vector{kApp, kApp}));
  ASSERT_EQ(keyboard_.batches.size(), 1u);
  const std::vector<os::KeyStroke>& batch = keyboard_.batches[0];
  ASSERT_EQ(batch.size(), 2u) << "press and release in one batch";
  EXPECT_EQ(batch[0].key, os::vk::Unassigned);
  EXPECT_FALSE(batch[0].up);
  EXPECT_EQ(batch[1].key, os::vk::Unassigned);
  EXPECT_TRUE(batch[1].up);
  // The second answer is not looked at: no third request, no second key.
  EXPECT_TRUE(windows_.answers.empty());
}

TEST_F(HandBack, AForeignWindowInFrontKeepsTheForeground) {
  windows_.foreground = kOther;
  for (bool pressed : {false, true}) {
    for (int attempt : {0, 1, 3}) EXPECT_TRUE(give_back(pressed, attempt).empty());
  }
}

// The retries run at 100, 300 and 700 ms after the request.
class FocusReturn : public HandBack {
 protected:
  void SetUp() override {
    HandBack::SetUp();
    windows_.moves_foreground = false;  // every try finds the same foreground
    windows_.on_set_foreground = [this](os::WindowHandle) { tries_at_.push_back(clock_.elapsed()); };
  }
  void run_retries(bool pressed_elsewhere) {
    const std::uint64_t request = ++front_.focus_generation;
    focus_return_thread(front_, windows_, keyboard_, clock_, request, kPlayer, pressed_elsewhere);
  }

  std::vector<std::chrono::milliseconds> tries_at_;
};

TEST_F(FocusReturn, RetriesOnScheduleWhileNothingIsInFront) {
  windows_.foreground = 0;
  run_retries(false);
  EXPECT_EQ(tries_at_, (std::vector{100ms, 300ms, 700ms}));
  EXPECT_EQ(clock_.elapsed(), 700ms);
}

TEST_F(FocusReturn, TheClosingWindowStillInFrontCountsOnlyAtTheFirstTry) {
  windows_.foreground = kPlayer;
  run_retries(false);
  EXPECT_TRUE(tries_at_.empty());
  // Once it is hidden, the retries act.
  clock_.at(150ms, [this] { windows_.windows[kPlayer].state.visible = false; });
  run_retries(false);
  EXPECT_EQ(tries_at_, (std::vector{1000ms, 1400ms}));
}

TEST_F(FocusReturn, APressElsewhereYieldsToWhatThePressBroughtForward) {
  windows_.foreground = kOther;
  clock_.at(200ms, [this] { windows_.foreground = 0; });
  run_retries(true);
  EXPECT_EQ(tries_at_, (std::vector{300ms, 700ms}));
}

// The watcher tells the retries where the foreground went. Once it landed on
// a shown window other than ours going away, a later moment with nothing in
// front is not the hand-back's to fill: on X11 the window manager empties the
// active window between two windows, and a retry then took the focus from a
// window just opened.
TEST_F(FocusReturn, TheRetriesEndOnceTheForegroundLandedOnAShownWindow) {
  os::fake::FakeForegroundWatch watch;
  watch.initial = kPlayer;
  std::thread watcher([&] { front_app_thread(front_, windows_, watch); });
  ASSERT_TRUE(watch.wait_running());
  windows_.foreground = 0;
  struct Case {
    const char* what;
    os::WindowHandle front;  // in front for a moment, 150 ms after the request
    bool card_shown;
    std::size_t tries;
  };
  const Case cases[] = {
      {"the closing window, still shown", kPlayer, true, 3},
      {"a hidden window of ours", kCard, false, 3},
      {"the application", kApp, true, 1},
      {"another application", kOther, true, 1},
      {"another shown window of ours", kCard, true, 1},
  };
  for (const Case& c : cases) {
    windows_.windows[kCard].state.visible = c.card_shown;
    tries_at_.clear();
    const std::uint64_t request = ++front_.focus_generation;
    front_.begin_hand_back(request, kPlayer);
    clock_.at(150ms, [&] {
      watch.bring_forward(c.front);
      watch.bring_forward(0);
    });
    focus_return_thread(front_, windows_, keyboard_, clock_, request, kPlayer, false);
    EXPECT_EQ(tries_at_.size(), c.tries) << c.what;
  }
  watch.stop();
  watcher.join();
}

TEST_F(FocusReturn, ANewerRequestStopsTheRetries) {
  windows_.foreground = 0;
  clock_.at(150ms, [this] { ++front_.focus_generation; });  // say, an own window is focused
  run_retries(false);
  EXPECT_EQ(tries_at_, std::vector{100ms});
  EXPECT_EQ(clock_.elapsed(), 300ms) << "the thread ends at the first check that finds the counter moved";

  // Two requests in a row: the first one's retries stop at their first check.
  tries_at_.clear();
  const std::uint64_t first = ++front_.focus_generation;
  ++front_.focus_generation;
  focus_return_thread(front_, windows_, keyboard_, clock_, first, kPlayer, false);
  EXPECT_TRUE(tries_at_.empty());
}

}  // namespace
}  // namespace corvanth
