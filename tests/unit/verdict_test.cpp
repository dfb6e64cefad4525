// Deferred verdicts: the shared cells, the later threads and the three checks
// they run (one window, the window list, the windows under a snipped box).
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "parallel/later_thread.h"
#include "private_window/verdicts.h"
#include "fakes/window_list_fake.h"

namespace corvanth {
namespace {

using namespace std::chrono_literals;
using os::FakeWindowSystem;

// Long enough that a reader which does not return at once would hang the test.
constexpr auto kForever = std::chrono::hours(1);
// Readers that must be woken by a finish: one left asleep answers pending.
constexpr auto kWakeBound = std::chrono::seconds(60);

// A cell keeps the first result it is given. The zero wait is enough here because a decided cell
// has its answer before anyone reads it.
TEST(VerdictCell, DecidedAnswersAtOnceAndNeverChanges) {
  EXPECT_EQ(wait_verdict(decided_verdict(true), 0ms), VerdictAnswer::Yes);
  EXPECT_EQ(wait_verdict(decided_verdict(false), 0ms), VerdictAnswer::No);

  auto cell = Deferred<bool>::pending();
  // The first finish settles the cell, so the later finish(true) and fail() must be ignored rather
  // than throw or overwrite: the reader still gets No.
  cell->finish(false);
  cell->finish(true);
  cell->fail();
  EXPECT_EQ(wait_verdict(cell, 0ms), VerdictAnswer::No);
  EXPECT_EQ(wait_verdict(nullptr, kForever), VerdictAnswer::Pending) << "no cell counts as private";
}

// Running out of time belongs to the reader and leaves the cell untouched: the first wait expires
// with Pending, and the same cell still accepts a finish and gives Yes to the next wait.
TEST(VerdictCell, PendingAtTheDeadlineThenDecidedForALaterReader) {
  auto cell = Deferred<bool>::pending();
  Finisher<bool> handle(cell);
  EXPECT_EQ(wait_verdict(cell, 10ms), VerdictAnswer::Pending);
  finish_verdict(std::move(handle), true);
  EXPECT_EQ(wait_verdict(cell, 10ms), VerdictAnswer::Yes);
}

TEST(VerdictCell, ADroppedHandleFailsTheCellAndWakesEveryWaiter) {
  auto cell = Deferred<bool>::pending();
  // Held on the heap so that reset() picks the exact moment at which the unfinished handle is
  // destroyed.
  auto handle = std::make_unique<Finisher<bool>>(cell);
  std::vector<std::future<VerdictAnswer>> readers;
  for (int i = 0; i < 6; ++i) {
    // std::launch::async forces a real thread; under the default policy the wait could be put off
    // until get(), and no reader would be asleep at the reset. A reader that arrives after the
    // reset gets the same answer, so the test needs no further ordering.
    readers.push_back(std::async(std::launch::async, [cell] { return wait_verdict(cell, kForever); }));
  }
  handle.reset();
  for (auto& reader : readers) EXPECT_EQ(reader.get(), VerdictAnswer::Pending);
  EXPECT_EQ(wait_verdict(cell, kForever), VerdictAnswer::Pending) << "a failed cell answers without waiting";
  // Pending alone cannot tell a failed cell from an undecided one, so the state is checked as
  // well.
  EXPECT_EQ(cell->state(), Deferred<bool>::State::Failed);
}

TEST(VerdictCell, OneFinishWakesEveryWaiter) {
  auto cell = Deferred<bool>::pending();
  Finisher<bool> handle(cell);
  std::vector<std::future<VerdictAnswer>> readers;
  for (int i = 0; i < 6; ++i) {
    // The bound turns a missed wake into a failed comparison: the sleeper would time out with
    // Pending where No is expected.
    readers.push_back(std::async(std::launch::async, [cell] { return wait_verdict(cell, kWakeBound); }));
  }
  finish_verdict(std::move(handle), false);
  for (auto& reader : readers) EXPECT_EQ(reader.get(), VerdictAnswer::No);
}

TEST(WindowListCell, EveryReaderGetsItsOwnCopy) {
  auto cell = Deferred<std::vector<WindowEntry>>::pending();
  // A timeout gives nullopt rather than an empty vector, so a caller can tell "no list yet" from
  // "no windows".
  EXPECT_EQ(wait_window_list(cell, 10ms), std::nullopt);
  finish_window_list(Finisher<std::vector<WindowEntry>>(cell), {WindowEntry::empty(1), WindowEntry::empty(2)});
  auto first = wait_window_list(cell, 0ms);
  ASSERT_TRUE(first);
  // If readers shared one vector, clearing the first would empty the second as well; the second
  // must still hold both entries.
  first->clear();
  const auto second = wait_window_list(cell, 0ms);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 2u);
  EXPECT_EQ(wait_window_list(nullptr, kForever), std::nullopt);
}

std::string thread_name() {
  // Linux limits a thread name to 16 bytes with its terminator; the 14 characters of
  // "corvanth-later" fit. The zeroed buffer gives an empty string if the call writes nothing.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Later, RunsOnACorvanthLaterThread) {
  // The name is read inside the job, so it is that of the thread running the job and not of the
  // test's own.
  auto name = later<std::string>([] { return thread_name(); });
  const auto answer = name->wait_for(kForever);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "corvanth-later");
}

TEST(Later, AThrowingJobOrAThreadThatCannotStartLeavesAFailedCell) {
  // The lambda needs its explicit bool return type, as a body that only throws would be deduced as
  // void. The exception must end in the cell: one that escaped a thread's function would terminate
  // the process.
  EXPECT_EQ(wait_verdict(later<bool>([]() -> bool { throw std::runtime_error("broke off"); }), kForever),
            VerdictAnswer::Pending);

  int ran = 0;
  // Stands in for the step that starts the thread and throws std::system_error, as std::thread
  // does when the system has no thread to give.
  const ThreadStarter cannot_start = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  const auto verdict = later<bool>(
      [&ran] {
        ++ran;
        return false;
      },
      cannot_start);
  EXPECT_EQ(wait_verdict(verdict, kForever), VerdictAnswer::Pending);
  // A failed start must not fall back to running the job on the caller's thread, which would block
  // the caller for as long as the check takes.
  EXPECT_EQ(ran, 0);
}

// A desktop of windows whose calls wait until the test lets them go.
class HeldDesktop : public testing::Test {
 protected:
  // A shared future lets several held calls wait on the one gate, where a plain future could be
  // read just once.
  void SetUp() override { system->hold_until(gate.get_future().share()); }
  // Gives the gate its value before the promise is destroyed, for tests that end without releasing
  // it themselves.
  void TearDown() override { release(); }
  void release() {
    // A promise throws when it is set a second time; the flag lets a test call release() and
    // TearDown call it again.
    if (!released) gate.set_value();
    released = true;
  }
  std::shared_ptr<FakeWindowSystem> system = std::make_shared<FakeWindowSystem>();
  std::promise<void> gate;
  bool released = false;
};

using StartPrivateVerdict = HeldDesktop;

TEST_F(StartPrivateVerdict, ListedAndNonBrowserProgramsAreDecidedWithoutAThread) {
  struct Case {
    const char* app;
    bool allow_check;
    VerdictAnswer answer;
  };
  // The list below holds "chrome" and "winword" in lower case, so the first two rows also show
  // that matching ignores case. "msedge" is not listed: its Yes comes only from allow_check being
  // false.
  const Case cases[] = {
      {"Chrome", true, VerdictAnswer::Yes},      // listed: private whatever it is
      {"WinWord", true, VerdictAnswer::Yes},     // listed, not a browser
      {"notepad", true, VerdictAnswer::No},      // not a browser
      {"", true, VerdictAnswer::No},             // unreadable program
      {"msedge", false, VerdictAnswer::Yes},     // a browser it may not check
  };
  for (const Case& c : cases) {
    const auto verdict = start_private_verdict(system, c.app, c.allow_check, 5, {"chrome", "winword"});
    // The desktop is held: any check would still be running.
    EXPECT_EQ(verdict->state(), Deferred<bool>::State::Ready) << c.app;
    EXPECT_EQ(wait_verdict(verdict, 0ms), c.answer) << c.app;
  }
}

TEST_F(StartPrivateVerdict, ABrowserIsPendingUntilItsCheckAnswers) {
  // Title and root name agree and carry no marker, so once the gate opens the check finds an
  // ordinary window and the verdict is No.
  system->set_window(5, {.app = "msedge", .title = "Report - Microsoft Edge", .root_name = "Report - Microsoft Edge"});
  const auto verdict = start_private_verdict(system, "msedge", true, 5, {});
  EXPECT_EQ(wait_verdict(verdict, 20ms), VerdictAnswer::Pending);
  release();
  EXPECT_EQ(wait_verdict(verdict, kForever), VerdictAnswer::No);
}

// The window check returns true for an ordinary window, while a verdict of Yes means private, so
// the job has to negate the result. A check that throws is neither: it leaves Pending.
TEST(LaterPrivateWindow, AnswersTheOppositeOfTheWindowCheck) {
  auto system = std::make_shared<FakeWindowSystem>();
  system->set_window(1, {.app = "chrome", .title = "A - Google Chrome", .root_name = "A - Google Chrome"});
  // The marker stands in the title alone.
  system->set_window(2, {.app = "chrome", .title = "A - Google Chrome (Incognito)", .root_name = "A"});
  system->set_window(3, {.app = "firefox", .title = "A \u2014 Mozilla Firefox"});  // no app id
  system->set_window(4, {.app = "chrome", .title = "A", .throws = true});
  EXPECT_EQ(wait_verdict(later_private_window(system, 1), kForever), VerdictAnswer::No);
  EXPECT_EQ(wait_verdict(later_private_window(system, 2), kForever), VerdictAnswer::Yes);
  EXPECT_EQ(wait_verdict(later_private_window(system, 3), kForever), VerdictAnswer::Yes);
  EXPECT_EQ(wait_verdict(later_private_window(system, 4), kForever), VerdictAnswer::Pending);
}

WindowEntry browser_entry(os::WindowHandle window, std::string app, std::string title, ScreenRect frame) {
  WindowEntry entry;
  entry.window = window;
  entry.app = std::move(app);
  entry.title = std::move(title);
  entry.frame = frame;
  entry.not_cloaked = true;
  entry.app_window = true;
  return entry;
}

// Three windows side by side, each 100 wide, with frames given as left, top, right, bottom. Only
// window 3 is private, through its app id, so the box chosen by a test decides the verdict.
class SnipVerdict : public testing::Test {
 protected:
  void SetUp() override {
    system->set_window(1, {.app = "chrome", .title = "A - Google Chrome", .root_name = "A - Google Chrome"});
    system->set_window(2, {.app = "firefox", .title = "B \u2014 Mozilla Firefox", .app_id = "firefox"});
    system->set_window(3, {.app = "firefox", .title = "C \u2014 Mozilla Firefox", .app_id = "x;PrivateBrowsingAUMID"});
    // The list and the windows are set separately: the list says what lies under a box, while
    // set_window supplies what a probe of that handle finds.
    system->set_list({browser_entry(1, "chrome", "A - Google Chrome", {0, 0, 100, 100}),
                      browser_entry(2, "firefox", "B \u2014 Mozilla Firefox", {100, 0, 200, 100}),
                      browser_entry(3, "firefox", "C \u2014 Mozilla Firefox", {200, 0, 300, 100})});
  }
  std::shared_ptr<FakeWindowSystem> system = std::make_shared<FakeWindowSystem>();
};

TEST_F(SnipVerdict, ProbesTheWindowsUnderTheBoxFromTheListStartedEarlier) {
  const auto list = later_window_list(system);
  ASSERT_TRUE(wait_window_list(list, kForever));
  // From x 10 to 150 the box touches windows 1 and 2, both ordinary. The next, from 150 to 250,
  // touches 2 and 3, and one private window is enough for Yes. The last touches only window 1,
  // which is ordinary but whose program is listed.
  EXPECT_EQ(wait_verdict(later_private_windows(system, list, {10, 10, 150, 50}, {}), kForever), VerdictAnswer::No);
  EXPECT_EQ(wait_verdict(later_private_windows(system, list, {150, 10, 250, 50}, {}), kForever), VerdictAnswer::Yes);
  EXPECT_EQ(wait_verdict(later_private_windows(system, list, {10, 10, 50, 50}, {"chrome"}), kForever),
            VerdictAnswer::Yes);
}

// The list is taken as the snip starts, and a page under the box may
// retitle itself before its probe: its frame's name is compared with the
// title it has then, not the list's.
TEST_F(SnipVerdict, APageThatRetitledItselfSinceTheListIsNotPrivate) {
  const auto list = later_window_list(system);
  ASSERT_TRUE(wait_window_list(list, kForever));
  system->set_window(1, {.app = "chrome", .title = "(2) A - Google Chrome", .root_name = "(2) A - Google Chrome"});
  EXPECT_EQ(wait_verdict(later_private_windows(system, list, {10, 10, 50, 50}, {}), kForever), VerdictAnswer::No);
}

// The box covers only window 1, which is ordinary, so a private answer can come only from the lack
// of a list, be it null, failed or late.
TEST_F(SnipVerdict, NoListInTimeCountsAsPrivate) {
  const ScreenRect box{10, 10, 50, 50};
  EXPECT_EQ(wait_verdict(later_private_windows(system, nullptr, box, {}), 0ms), VerdictAnswer::Yes);

  auto failed = Deferred<std::vector<WindowEntry>>::pending();
  failed->fail();
  EXPECT_EQ(wait_verdict(later_private_windows(system, failed, box, {}), kForever), VerdictAnswer::Yes);

  auto never = Deferred<std::vector<WindowEntry>>::pending();
  // The job is called directly, on the test's thread, so that its wait for the list can be cut to
  // 10 ms; true means private.
  EXPECT_TRUE(private_windows_job(*system, never, box, {}, 10ms));
}

TEST_F(SnipVerdict, AProbeThatBreaksOffLeavesTheVerdictPending) {
  system->set_window(1, {.app = "chrome", .throws = true});
  // The list is ready before the verdict starts, so the probe of window 1 is what breaks off. That
  // differs from a missing list, which gives Yes: here the exception fails the cell and its reader
  // gets Pending.
  const auto list = Deferred<std::vector<WindowEntry>>::ready(system->top_level_windows());
  EXPECT_EQ(wait_verdict(later_private_windows(system, list, {10, 10, 50, 50}, {}), kForever),
            VerdictAnswer::Pending);
}

}  // namespace
}  // namespace corvanth
