// The window list's rules and the parallel probing of its entries.
#include <gtest/gtest.h>

#include <vector>

#include "fakes/window_list_fake.h"
#include "private_window/probe.h"
#include "window_info/probing.h"

namespace corvanth {
namespace {

using os::FakeWindowSystem;

TEST(AppWindow, ToolAndNonActivatingWindowsAndOwnedWindowsWithoutTheirOwnButtonAreNot) {
  struct Case {
    WindowStyle style;
    bool app_window;
  };
  // The tool and no-activate flags rule a window out whatever else is set. Being owned rules it
  // out only without the app-window flag: owned with app_window is in, and adding no_activate puts
  // it out again.
  const Case cases[] = {
      {{}, true},
      {{.app_window = true}, true},
      {{.owned = true}, false},
      {{.owned = true, .app_window = true}, true},
      {{.tool_window = true}, false},
      {{.tool_window = true, .app_window = true}, false},
      {{.no_activate = true}, false},
      {{.no_activate = true, .owned = true, .app_window = true}, false},
  };
  for (const Case& c : cases) {
    // The streamed flags identify the failing row, in the order no_activate, tool_window, owned,
    // app_window.
    EXPECT_EQ(is_app_window(c.style), c.app_window)
        << c.style.no_activate << c.style.tool_window << c.style.owned << c.style.app_window;
  }
}

WindowEntry entry(os::WindowHandle window, std::string app) {
  WindowEntry e;
  e.window = window;
  e.app = std::move(app);
  e.not_cloaked = true;
  return e;
}

// chrome, notepad, firefox, a hidden window, chrome again.
std::vector<WindowEntry> sample_list() {
  // Probe items address entries by index, 0 to 4, while the window system is asked by handle, 10
  // to 14. The ranges do not overlap, so mixing the two up shows. The capitals in "Firefox" and
  // "Brave" make browser matching ignore case.
  return {entry(10, "chrome"), entry(11, "notepad"), entry(12, "Firefox"), WindowEntry::empty(13),
          entry(14, "Brave")};
}

// An item that needs no work still gets a job, of kind Nothing, so that job i belongs to item i
// and answers can be matched by position.
TEST(PrivateProbeJobs, OneJobPerItemInItemOrder) {
  // Index 1 is not a browser, index 3 is an empty entry and 99 lies past the end of the list: as
  // browser items all three become Nothing. Index 1 still gets its password job, which does not
  // depend on the program.
  const std::vector<ProbeItem> items = {{ProbeKind::Browser, 0},  {ProbeKind::Browser, 1},
                                        {ProbeKind::Browser, 2},  {ProbeKind::Browser, 3},
                                        {ProbeKind::Password, 1}, {ProbeKind::Browser, 99},
                                        {ProbeKind::Password, 99}};
  const std::vector<ProbeJob> expected = {
      {JobKind::Probe, BrowserKind::Chromium, 10}, {JobKind::Nothing, BrowserKind::NotBrowser, 0},
      {JobKind::Probe, BrowserKind::Firefox, 12},  {JobKind::Nothing, BrowserKind::NotBrowser, 0},
      // The password check asks the entry's own window.
      {JobKind::Password, BrowserKind::NotBrowser, 11}, {JobKind::Nothing, BrowserKind::NotBrowser, 0},
      {JobKind::Nothing, BrowserKind::NotBrowser, 0}};
  EXPECT_EQ(private_probe_jobs(items, sample_list()), expected);
}

class Probing : public testing::Test {
 protected:
  void SetUp() override {
    system.set_window(10, {.app = "chrome", .title = "A - Google Chrome", .root_name = "A - Google Chrome", .password = false});
    // The "never asked" texts are tripwires: if notepad were probed as a browser, they would turn
    // up in its entry.
    system.set_window(11, {.app = "notepad", .root_name = "never asked", .app_id = "never asked", .password = true});
    system.set_window(12, {.app = "Firefox", .title = "C \u2014 Mozilla Firefox", .app_id = "3063FFEC839849F1", .password = false});
    // The first root view lookup misses, so the name is found only if the probe looks again.
    system.set_window(14, {.app = "Brave", .title = "B - Brave", .root_name = "B - Brave", .root_view_misses = 1});
  }
  FakeWindowSystem system;
};

TEST_F(Probing, WritesEachAnswerIntoItsOwnEntry) {
  auto list = sample_list();
  // Index 1 is asked for both kinds and only its password check may leave a mark; index 42 is past
  // the end and must be skipped.
  const std::vector<ProbeItem> items = {{ProbeKind::Browser, 0},  {ProbeKind::Browser, 1},  {ProbeKind::Browser, 2},
                                        {ProbeKind::Browser, 4},  {ProbeKind::Password, 1}, {ProbeKind::Password, 2},
                                        {ProbeKind::Browser, 42}};
  probe_windows_parallel(system, list, items);

  // A probe holds the root name first and the app id second. Chromium browsers fill the first and
  // Firefox the second; the other stays nullopt.
  EXPECT_EQ(list[0].probe, (WindowProbe{"A - Google Chrome", std::nullopt}));
  EXPECT_EQ(list[1].probe, WindowProbe{}) << "not a browser: left unprobed";
  EXPECT_EQ(list[2].probe, (WindowProbe{std::nullopt, "3063FFEC839849F1"}));
  EXPECT_EQ(list[4].probe, (WindowProbe{"B - Brave", std::nullopt})) << "found on the second look";
  // Each window answers for its own focused element.
  EXPECT_TRUE(list[1].focus_is_password);
  EXPECT_FALSE(list[2].focus_is_password);
  EXPECT_FALSE(list[0].focus_is_password) << "never asked";
  EXPECT_EQ(list[3], WindowEntry::empty(13));
}

// The list is read before its probes, and a page may retitle itself in
// between: each browser entry takes the title its facts were compared
// with, looked at again until the two agree, as a read's check does.
TEST_F(Probing, ABrowserEntryTakesTheTitleItsFactsWereReadWith) {
  const std::string one = "(1) Chat - Chromium";
  const std::string two = "(2) Chat - Chromium";
  auto list = sample_list();
  list[0].title = one;
  list[4].title = one;
  // Retitled since the list; its frame renamed first, its title after.
  system.set_window(10, {.app = "chrome", .title = two, .root_name = two});
  // The frame already bears the new name while the title still reads old, old, new on successive
  // looks, so the probe has to look three times before they agree.
  system.set_window(14, {.app = "Brave", .title = one, .root_name = two, .later_titles = {one, two}});
  probe_windows_parallel(system, list, std::vector<ProbeItem>{{ProbeKind::Browser, 0}, {ProbeKind::Browser, 4}});
  EXPECT_EQ(list[0].title, two);
  EXPECT_EQ(list[0].probe, (WindowProbe{two, std::nullopt}));
  EXPECT_EQ(list[4].title, two) << "looked at again until the title followed its frame";
  EXPECT_EQ(list[4].probe, (WindowProbe{two, std::nullopt}));
  // The entry must pass on its stored fields alone. With the list's old title beside the new root
  // name the two would disagree.
  EXPECT_TRUE(window_is_ordinary(list[4].app, list[4].title, list[4].probe));
  // One look for window 10, whose title and frame agree at once, and three for window 14.
  EXPECT_EQ(system.root_view_lookups(), 4);
}

TEST_F(Probing, NoItemsStartNothingAndChangeNothing) {
  auto list = sample_list();
  probe_windows_parallel(system, list, {});
  EXPECT_EQ(list, sample_list());
  // With no items, not even an accessibility client may be created.
  EXPECT_EQ(system.clients_made(), 0);
}

// Reading the app id does not need accessibility, so Firefox still gets its fact, while Chrome's
// root name cannot be read and its probe stays empty.
TEST_F(Probing, WithoutAccessibilityOnlyTheAppIdIsLearnedAndPasswordsAreAssumed) {
  system.set_automation(false);
  auto list = sample_list();
  const std::vector<ProbeItem> items = {{ProbeKind::Browser, 0}, {ProbeKind::Browser, 2}, {ProbeKind::Password, 2}};
  probe_windows_parallel(system, list, items);
  EXPECT_EQ(list[0].probe, WindowProbe{});
  EXPECT_EQ(list[2].probe, (WindowProbe{std::nullopt, "3063FFEC839849F1"}));
  // Window 12 is set up with password = false, so this true comes from the missing accessibility
  // and not from the window.
  EXPECT_TRUE(list[2].focus_is_password) << "a check that cannot run counts as a password field";
  EXPECT_EQ(system.root_view_lookups(), 0);
}

TEST_F(Probing, APasswordCheckThatCannotTellCountsAsAPasswordField) {
  system.set_window(20, {.app = "term"});  // no answer
  // True means the focus counts as a password field. Window 10, which does answer, gives false, so
  // the true for window 20 is due to its missing answer.
  EXPECT_TRUE(uia_probe_window(system, 20));
  EXPECT_FALSE(uia_probe_window(system, 10));
}

// The probe of window 10 can succeed, yet its answer must not reach the list once the one for
// window 12 throws: the caller gets the exception and a list without partial results.
TEST_F(Probing, AProbeThatBreaksOffSurfacesAndLeavesTheListAsItWas) {
  system.set_window(12, {.app = "Firefox", .throws = true});
  auto list = sample_list();
  const std::vector<ProbeItem> items = {{ProbeKind::Browser, 0}, {ProbeKind::Browser, 2}};
  EXPECT_THROW(probe_windows_parallel(system, list, items), std::runtime_error);
  EXPECT_EQ(list, sample_list());
}

TEST_F(Probing, AnEmptyAppIdIsNone) {
  system.set_window(30, {.app = "firefox", .app_id = ""});
  // The empty id must become nullopt: an optional holding "" would compare unequal to the default
  // probe and could pass for an id that was found.
  EXPECT_EQ(app_user_model_id(system, 30, BrowserKind::Firefox, nullptr), WindowProbe{});
}

// The check returns true for an ordinary window. The lookup count shows how far it went: 0 means
// that it was settled without reaching the root view.
TEST(CheckWindowPrivate, AsksTheBrowserOnlyWhenTheNameAndTitleDoNotDecide) {
  struct Case {
    const char* name;
    FakeWindowSystem::Window window;
    bool automation;
    bool ordinary;
    int lookups;
  };
  // A marker counts only in a browser, so notepad titled "Incognito" is ordinary. The "no
  // accessibility" row is the same window as the confirmed one, but nothing can confirm it and it
  // counts as private. Firefox is judged by its app id, with accessibility off too, and the
  // private marker is matched here in lower case.
  const Case cases[] = {
      {"not a browser", {.app = "notepad", .title = "Incognito"}, true, true, 0},
      {"private title", {.app = "chrome", .title = "A (Incognito)", .root_name = "A (Incognito)"}, true, false, 0},
      {"confirmed by the root view", {.app = "chrome", .title = "A - Google Chrome", .root_name = "A - Google Chrome"}, true, true, 1},
      {"no accessibility", {.app = "chrome", .title = "A - Google Chrome", .root_name = "A - Google Chrome"}, false, false, 0},
      {"firefox with an app id", {.app = "firefox", .title = "A \u2014 Mozilla Firefox", .app_id = "firefox"}, false, true, 0},
      {"firefox private id", {.app = "firefox", .title = "A \u2014 Mozilla Firefox", .app_id = "f;privatebrowsingaumid"}, true, false, 0},
  };
  for (const Case& c : cases) {
    // A new fake for each row starts the lookup count at zero.
    FakeWindowSystem system;
    system.set_window(1, c.window);
    system.set_automation(c.automation);
    EXPECT_EQ(check_window_private(system, 1), c.ordinary) << c.name;
    EXPECT_EQ(system.root_view_lookups(), c.lookups) << c.name;
  }
}

// A page that retitles itself at each key: Chromium renames its frame a
// quarter of a second before its window's title, and a title may change
// between the two looks of one check. The verdict waits for them to agree
// rather than calling the window private; a marker, a missing frame or a
// name that never agrees still makes it private.
TEST(CheckWindowPrivate, NeverTurnsOnATitleThatChangedBetweenTwoLooks) {
  const std::string one = "(1) Chat - Chromium";
  const std::string two = "(2) Chat - Chromium";
  struct Case {
    const char* name;
    FakeWindowSystem::Window window;
    bool ordinary;
    int lookups;
  };
  // In the first row the title reads one, one, two against a frame named two, so the third look
  // agrees; in the second it has changed by look two. A marked frame settles it at the first look,
  // whatever the title does next. A missing frame is given one more look, and a name that never
  // agrees is given up after ten.
  const Case cases[] = {
      {"the frame renamed first", {.app = "chromium", .title = one, .root_name = two, .later_titles = {one, two}}, true, 3},
      {"retitled between the looks", {.app = "chromium", .title = one, .root_name = two, .later_titles = {two}}, true, 2},
      {"agreeing at once", {.app = "chromium", .title = two, .root_name = two, .later_titles = {}}, true, 1},
      {"a marked frame", {.app = "chromium", .title = one, .root_name = two + " (Incognito)", .later_titles = {one, two}}, false, 1},
      {"no frame", {.app = "chromium", .title = one, .root_name = std::nullopt, .later_titles = {one, two}}, false, 2},
      {"never agreeing", {.app = "chromium", .title = one, .root_name = "Mail - Chromium", .later_titles = {}}, false, 10},
  };
  for (const Case& c : cases) {
    FakeWindowSystem system;
    system.set_window(1, c.window);
    EXPECT_EQ(check_window_private(system, 1), c.ordinary) << c.name;
    // The count matters as much as the answer: it shows that waiting ends as soon as the names
    // agree, and that it ends at all when they do not.
    EXPECT_EQ(system.root_view_lookups(), c.lookups) << c.name;
  }
}

}  // namespace
}  // namespace corvanth
