/*
 * Drives the release classifier, the selection watcher and the consumer's line writer with made-up
 * input events, so no real mouse or clipboard is involved. The classifier is checked on its own by
 * a table. For the watcher, a fixture sends raw events in and supplies the callbacks: presses,
 * keys and wheels come out at once, while a left release waits a delay, is read through a callback
 * and then comes out as a selection. Callbacks run while the test goes on, so tests wait for an
 * event count, and destroy the watcher before counting on nothing more arriving.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <vector>

#include "fakes/fake_input_hooks.h"
#include "pill/watch_consumer.h"
#include "selection/gestures.h"
#include "selection/read_lock.h"
#include "selection/watcher.h"

namespace corvanth::selection {
namespace {

using namespace std::chrono_literals;
using os::RawInput;
using os::RawKind;
using Kind = WatchEvent::Kind;

// Distance is judged per axis, not along the diagonal: (100, 100) to (104, 104) is about 5.7 px in
// a straight line and still a click, while 5 px on one axis alone is a drag.
TEST(GestureClassifier, DragsAndDoubleClicksByTheTable) {
  struct Case {
    const char* name;
    // Empty means no release came before, which is different from a release at time 0.
    std::optional<std::uint32_t> last_release;
    os::Point press;
    os::Point release;
    std::uint32_t time;
    Release expected;
  };
  const std::vector<Case> cases = {
      {"4 px on both axes is a click", std::nullopt, {100, 100}, {104, 104}, 1000, {false, false}},
      {"5 px across is a drag", std::nullopt, {100, 100}, {105, 100}, 1000, {true, false}},
      {"5 px down is a drag", std::nullopt, {100, 100}, {100, 105}, 1000, {true, false}},
      {"5 px back is a drag", std::nullopt, {100, 100}, {95, 101}, 1000, {true, false}},
      {"no press yet: measured from (0, 0)", std::nullopt, {0, 0}, {4, 4}, 1000, {false, false}},
      {"the first release is never a double", std::nullopt, {7, 7}, {7, 7}, 0, {false, false}},
      {"499 ms after the last release is a double", 1000u, {7, 7}, {7, 7}, 1499, {false, true}},
      {"500 ms is not: strictly shorter", 1000u, {7, 7}, {7, 7}, 1500, {false, false}},
      {"a drag can be a double too", 1000u, {7, 7}, {70, 7}, 1100, {true, true}},
      {"the input clock wraps", 0xFFFFFF00u, {7, 7}, {7, 7}, 0x10, {false, true}},
      {"extreme places do not overflow", std::nullopt, {INT32_MIN, 0}, {INT32_MAX, 0}, 5, {true, false}},
  };
  for (const Case& c : cases) {
    GestureState state;
    state.last_release_ms = c.last_release;
    note_left_press(state, c.press);
    // Elapsed time has to be taken modulo 2^32: in the wrapping case 0x10 - 0xFFFFFF00 gives
    // 0x110, or 272 ms, which is under 500. The widest drag spans 2^32 - 1 px, more than a signed
    // 32-bit difference can hold.
    EXPECT_EQ(classify_release(state, c.release, c.time, 500ms), c.expected) << c.name;
    // Classifying also records this release as the one the next is measured against, whether it
    // was a click, a drag or a double.
    EXPECT_EQ(state.last_release_ms, c.time) << c.name;
  }
}

// The events the consumer got, and a bounded wait for them.
struct Collected {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<WatchEvent> events;
  void add(WatchEvent event) {
    std::lock_guard guard(lock);
    events.push_back(std::move(event));
    changed.notify_all();
  }
  // Gives false after 10 s. Events that came before the call count too, since the predicate is
  // tested before sleeping. More than `count` also passes, so a test that needs an exact number
  // checks the size itself.
  bool wait_for_count(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 10s, [&] { return events.size() >= count; });
  }
  // Returns a copy, so a test can index it while the consumer may still be appending.
  std::vector<WatchEvent> snapshot() {
    std::lock_guard guard(lock);
    return events;
  }
};

struct Reads {
  std::mutex lock;
  std::vector<std::pair<bool, bool>> calls;  // gesture, space held
  // Overwritten by each read, so it tells about the latest one only.
  bool under_read_lock = false;
};

// The callbacks capture `this`, so `watcher` is declared last: members are destroyed in reverse
// order, and the watcher goes before the state its callbacks write to.
struct Watcher {
  Collected collected;
  Reads reads;
  int forgotten = 0;
  // Shared with the watcher, so a test can change the delay while it runs.
  std::shared_ptr<std::atomic<std::uint64_t>> delay = std::make_shared<std::atomic<std::uint64_t>>(150);
  // What the next read gives back. Set it before sending a release, because the read callback may
  // run at the same time as the test.
  std::variant<Selection, CaptureProblem> answer = Selection{"picked"};
  std::unique_ptr<SelectionWatcher> watcher;

  Watcher() {
    WatcherParts parts;
    parts.consumer = [this](WatchEvent event) { collected.add(std::move(event)); };
    parts.live_delay_ms = delay;
    parts.double_click = 500ms;
    parts.read = [this](bool gesture, bool space_held) {
      std::lock_guard guard(reads.lock);
      // Reads run under the read lock, so they never overlap the read
      // shortcut's: another thread cannot take it now.
      reads.under_read_lock = !std::async(std::launch::async, [] {
                                 const bool taken = read_lock().try_lock();
                                 if (taken) read_lock().unlock();
                                 return taken;
                               }).get();
      reads.calls.emplace_back(gesture, space_held);
      auto out = answer;
      // Only a real selection carries the gesture flag; a capture problem passes through
      // unchanged.
      if (auto* s = std::get_if<Selection>(&out)) s->gesture = gesture;
      return out;
    };
    parts.forget_copy = [this] { ++forgotten; };
    watcher = std::make_unique<SelectionWatcher>(std::move(parts));
  }
  // `time` is the event's own clock stamp, not the moment of sending, so gaps of hundreds of
  // milliseconds between events cost the test no waiting.
  void send(RawKind kind, os::Point at = {}, std::uint32_t time = 0, bool space = false) {
    watcher->send_input_event({kind, at, time, space});
  }
};

TEST(SelectionWatcher, PressesKeysAndWheelsGoStraightToTheConsumer) {
  Watcher w;
  w.send(RawKind::LeftDown, {3, 4});
  w.send(RawKind::OtherDown, {-5, 6});
  w.send(RawKind::Key);
  w.send(RawKind::Wheel);
  ASSERT_TRUE(w.collected.wait_for_count(4));
  const auto events = w.collected.snapshot();
  EXPECT_EQ(events[0].kind, Kind::LeftPressed);
  EXPECT_EQ(events[0].point, (os::Point{3, 4}));
  EXPECT_EQ(events[1].kind, Kind::OtherPressed);
  EXPECT_EQ(events[1].point, (os::Point{-5, 6}));
  EXPECT_EQ(events[2].kind, Kind::KeyPressed);
  EXPECT_EQ(events[3].kind, Kind::Scrolled);
  // Only left releases move the generation on, and none was sent.
  EXPECT_EQ(w.watcher->release_generation(), 0u);
}

// The stamps are far apart, but the sends follow one another well within the 150 ms delay, so each
// release replaces the one still waiting. The last moves 30 px and comes 140 ms after the one
// before, making it both a drag and a double.
TEST(SelectionWatcher, ThreeQuickReleasesGiveOneReadByTheLast) {
  Watcher w;
  w.send(RawKind::LeftDown, {10, 10}, 1000);
  w.send(RawKind::LeftUp, {10, 10}, 1010);  // a plain click
  w.send(RawKind::LeftDown, {10, 10}, 1800);
  w.send(RawKind::LeftUp, {11, 10}, 1810);  // too late for a double: a click
  w.send(RawKind::LeftDown, {10, 10}, 1900);
  w.send(RawKind::LeftUp, {40, 10}, 1950, true);  // a drag, Space held
  ASSERT_TRUE(w.collected.wait_for_count(4));     // three presses and one selection
  w.watcher.reset();                              // stops the threads: nothing left to read
  const auto events = w.collected.snapshot();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].kind, Kind::Selected);
  ASSERT_TRUE(events[3].selection);
  EXPECT_EQ(events[3].selection->text, "picked");
  EXPECT_TRUE(events[3].selection->gesture);
  ASSERT_EQ(w.reads.calls.size(), 1u);
  EXPECT_EQ(w.reads.calls[0], std::make_pair(true, true));
  EXPECT_TRUE(w.reads.under_read_lock);
  // Each plain click empties the remembered Acrobat copy; the drag does not.
  EXPECT_EQ(w.forgotten, 2);
}

TEST(SelectionWatcher, EachReleaseWaitsTheDelayOfItsOwnMoment) {
  Watcher w;
  w.delay->store(60000);
  w.send(RawKind::LeftDown, {0, 0}, 1000);
  w.send(RawKind::LeftUp, {50, 0}, 1010);  // would wait a minute
  // Events are handled in order: once the wheel's is out, the release has
  // taken its delay.
  w.send(RawKind::Wheel);
  ASSERT_TRUE(w.collected.wait_for_count(2));
  w.delay->store(0);  // the user shortened the delay: the next release uses it
  w.send(RawKind::LeftDown, {0, 0}, 3000);
  w.send(RawKind::LeftUp, {50, 0}, 3010);
  // The wait gives up after 10 s, so a release still tied to the 60 s delay would fail here. The
  // four are press, wheel, press and selection.
  ASSERT_TRUE(w.collected.wait_for_count(4));  // long before the minute
  w.watcher.reset();
  EXPECT_EQ(w.collected.snapshot()[3].kind, Kind::Selected);
  // The first release was overtaken by the second and is never read.
  EXPECT_EQ(w.reads.calls.size(), 1u);
}

TEST(SelectionWatcher, APlainClickIsReadAsAnEmptyNonGestureSelection) {
  Watcher w;
  w.answer = Selection{};
  w.delay->store(0);
  w.send(RawKind::LeftDown, {10, 10}, 1000);
  // 2 px on each axis with no earlier release is neither drag nor double, yet the consumer is
  // still told, with empty text.
  w.send(RawKind::LeftUp, {12, 12}, 1050);
  ASSERT_TRUE(w.collected.wait_for_count(2));
  const auto events = w.collected.snapshot();
  ASSERT_EQ(events[1].kind, Kind::Selected);
  EXPECT_FALSE(events[1].selection->gesture);
  EXPECT_EQ(events[1].selection->text, "");
  EXPECT_EQ(w.forgotten, 1);
}

TEST(SelectionWatcher, AFailedReadSaysNothing) {
  Watcher w;
  w.answer = CaptureProblem::TooBig;
  w.delay->store(0);
  w.send(RawKind::LeftDown, {0, 0}, 1);
  w.send(RawKind::LeftUp, {50, 0}, 2);
  // A bounded wait for the read to have run.
  for (int i = 0; i < 500; ++i) {
    {
      // The inner block frees the lock before the sleep; otherwise the read callback would be kept
      // out for nearly the whole wait.
      std::lock_guard guard(w.reads.lock);
      if (!w.reads.calls.empty()) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // A failed read sends no event to wait for, so the watcher is stopped before checking that none
  // followed the press.
  w.watcher.reset();
  ASSERT_EQ(w.reads.calls.size(), 1u);
  const auto events = w.collected.snapshot();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::LeftPressed);
}

TEST(SelectionWatcher, StartsOnceAndAnswersTheHooksFailure) {
  os::fake::FakeInputHooks hooks;
  hooks.failure = "The hooks could not be installed. (0x80070005)";
  WatcherParts parts;
  EXPECT_EQ(start_selection_watcher(hooks, parts), hooks.failure);
  // The sending end stays set: a second start never makes a second watcher.
  hooks.failure.reset();
  // The hooks would now succeed, so this answer shows the second call is turned away before it
  // reaches them.
  EXPECT_EQ(start_selection_watcher(hooks, parts), "Already watching.");
  EXPECT_EQ(hooks.starts, 1);
  // Events after the failure are dropped, not delivered anywhere.
  send_input_event({RawKind::LeftDown, {1, 1}, 0, false});
}

// A thread that cannot start: the watcher throws with none left running,
// and the program's start answers the error's text without starting the
// hooks (in a process of its own: the start holds once per process).
TEST(SelectionWatcher, AThreadThatCannotStartIsTheStartsErrorText) {
  const std::system_error refused(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  int starts = 0;
  WatcherParts parts;
  parts.start_thread = [&](std::function<void(std::stop_token)> body) {
    // The first thread is already running when the second is refused, so the constructor has
    // something to stop on its way out.
    if (++starts == 2) throw refused;
    return std::jthread(std::move(body));
  };
  EXPECT_THROW(SelectionWatcher{parts}, std::system_error);
  EXPECT_EQ(starts, 2);

  // This style runs the test program afresh for the child, so a start already used up by another
  // test in this process does not carry over. The child reports through its exit code, as failed
  // expectations there would not reach the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        os::fake::FakeInputHooks hooks;
        WatcherParts failing;
        failing.start_thread = [&](std::function<void(std::stop_token)>) -> std::jthread { throw refused; };
        const bool told = start_selection_watcher(hooks, failing) == std::string(refused.what()) && hooks.starts == 0 &&
                          start_selection_watcher(hooks, {}) == "Already watching.";
        std::exit(told ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(WatchConsumer, TellsEachEventAsOneLine) {
  Selection selection{"a \"quoted\" word"};
  selection.gesture = true;
  std::vector<std::string> lines;
  for (const WatchEvent& event : {WatchEvent{Kind::Selected, {}, selection}, WatchEvent{Kind::LeftPressed, {-3, 4}, std::nullopt},
                                  WatchEvent{Kind::OtherPressed, {1, 2}, std::nullopt},
                                  WatchEvent{Kind::KeyPressed, {}, std::nullopt}, WatchEvent{Kind::Scrolled, {}, std::nullopt}})
    lines.push_back(corvanth::watch_event_line(event));
  // Quotes inside the text come out with a backslash, so the text's end stays clear. Points appear
  // only for presses, with their sign kept.
  EXPECT_EQ(lines, (std::vector<std::string>{"selected gesture=true text=\"a \\\"quoted\\\" word\"", "left-pressed -3 4",
                                             "other-pressed 1 2", "key-pressed", "scrolled"}));
}

}  // namespace
}  // namespace corvanth::selection
