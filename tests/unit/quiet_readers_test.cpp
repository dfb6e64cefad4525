// read_selection as the program wires it (selection_services over the
// platform services): the accessibility tree and the edit controls of
// os::Services are the quiet ways, before any copy.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_services.h"
#include "fakes/window_list_fake.h"
#include "os/services.h"
#include "selection/copy_rules.h"
#include "selection/services.h"

namespace corvanth::selection {
namespace {

struct Desk {
  os::fake::FakeServices fakes;
  os::fake::FakeDesktop& desktop = fakes.desktop;
  os::fake::FakeClipboard& clipboard = fakes.clipboard;
  os::fake::FakeKeyboard& keyboard = fakes.keyboard;
  os::fake::FakeAccessibilityTree& accessibility = fakes.accessibility;
  os::fake::FakeEditControls& edit_controls = fakes.edit_controls;

  Desk() { desktop.facts = {"notes", "Notes", "NotesWindow", 0x100, 0x101, false, false}; }
  std::variant<Selection, CaptureProblem> read_by_shortcut() {
    forget_repeated_copy();
    return read_selection(selection_services(fakes.services), true, true, false);
  }
};

os::fake::FakeElementFacts selecting(std::string text) {
  os::fake::FakeElementFacts facts;
  facts.ranges = std::vector<std::optional<std::string>>{std::move(text)};
  return facts;
}

TEST(QuietReaders, TheAccessibilityTreeOfTheServicesIsReadFirst) {
  Desk desk;
  desk.accessibility.reads = {selecting("quiet\r\ntext")};
  const auto s = std::get<Selection>(desk.read_by_shortcut());
  EXPECT_EQ(s.text, "quiet\ntext");
  EXPECT_EQ(s.editable, YesNo::Yes);
  EXPECT_TRUE(desk.keyboard.batches.empty());
  EXPECT_TRUE(desk.clipboard.calls.empty());
  EXPECT_TRUE(desk.edit_controls.messages.empty());
}

TEST(QuietReaders, ThenTheFocusedEditControlWithItsOwnLineBreaks) {
  Desk desk;
  desk.edit_controls.focus[0x100] = 0x101;
  desk.edit_controls.controls[0x101] = {.style = os::kEditStyleReadOnly, .selection = {0, 6}, .text = u"a\r\nb c d"};
  const auto s = std::get<Selection>(desk.read_by_shortcut());
  EXPECT_EQ(s.text, "a\r\nb c");
  EXPECT_EQ(s.editable, YesNo::No);
  EXPECT_TRUE(desk.keyboard.batches.empty());
}

TEST(QuietReaders, APasswordFieldStopsEveryOtherWay) {
  Desk desk;
  auto facts = selecting("secret");
  facts.password = YesNo::Yes;
  desk.accessibility.reads = {facts};
  EXPECT_EQ(std::get<CaptureProblem>(desk.read_by_shortcut()), CaptureProblem::Nothing);
  EXPECT_TRUE(desk.edit_controls.messages.empty());
  EXPECT_TRUE(desk.keyboard.batches.empty());

  Desk edit;
  edit.edit_controls.focus[0x100] = 0x101;
  edit.edit_controls.controls[0x101] = {.style = os::kEditStylePassword, .text = u"hunter2"};
  EXPECT_EQ(std::get<CaptureProblem>(edit.read_by_shortcut()), CaptureProblem::Nothing);
  EXPECT_TRUE(edit.keyboard.batches.empty());
}

// The retry waits 150 ms before it asks again: worth it only where the tree
// may answer later (a provider waking up), not for an application that is
// not on the accessibility bus at all.
TEST(QuietReaders, TheRetryWaitsOnlyWhereTheTreeMayAnswerLater) {
  for (const bool later : {true, false}) {
    Desk desk;
    desk.accessibility.answers_later = later;
    desk.keyboard.on_send = [&desk](const std::vector<os::KeyStroke>&) {
      desk.clipboard.put({{13, "", os::fake::unicode_text(u"copied")}}, 777);
    };
    EXPECT_EQ(std::get<Selection>(desk.read_by_shortcut()).text, "copied") << later;
    const auto asked = std::count(desk.accessibility.calls.begin(), desk.accessibility.calls.end(), "focused_element");
    EXPECT_EQ(asked, later ? 2 : 1) << later;
  }
}

// A browser's window is copied from only when it is known not to be
// private. A Chromium off the accessibility bus cannot be asked (its title
// is the same in an incognito window), so it counts as private; on the bus,
// a frame that does not answer counts as private too.
TEST(QuietReaders, ABrowserWindowIsCopiedFromOnlyWhenNotPrivate) {
  struct Case {
    const char* app;
    const char* title;
    bool on_bus;
    std::optional<std::string> frame;
    bool copies;
  };
  const Case cases[] = {
      {"chromium", "Words - Chromium", false, std::nullopt, false},
      {"chromium", "Words - Chromium (Incognito)", false, std::nullopt, false},
      {"chromium", "Words - Chromium", true, "Words - Chromium", true},
      {"chromium", "Words - Chromium", true, "Words - Chromium (Incognito)", false},
      {"chromium", "Words - Chromium", true, std::nullopt, false},
      {"firefox-esr", "Words \u2014 Mozilla Firefox", false, std::nullopt, true},
      {"firefox-esr", "Words \u2014 Mozilla Firefox Private Browsing", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Desk desk;
    desk.desktop.facts = {c.app, c.title, "Browser", 0x100, 0x101, false, false};
    auto& windows = static_cast<os::FakeWindowSystem&>(*desk.fakes.services.windows);
    windows.set_window(0x100, {.app = c.app, .title = c.title, .root_name = c.frame, .app_id = "Navigator"});
    desk.accessibility.answers_later = c.on_bus;
    desk.keyboard.on_send = [&desk](const std::vector<os::KeyStroke>&) {
      desk.clipboard.put({{13, "", os::fake::unicode_text(u"copied")}}, 777);
    };
    const auto read = desk.read_by_shortcut();
    if (c.copies) {
      ASSERT_TRUE(std::holds_alternative<Selection>(read)) << c.title;
      EXPECT_EQ(std::get<Selection>(read).text, "copied") << c.title;
    } else {
      ASSERT_TRUE(std::holds_alternative<CaptureProblem>(read)) << c.title;
      EXPECT_EQ(std::get<CaptureProblem>(read), CaptureProblem::Private) << c.title;
      EXPECT_TRUE(desk.keyboard.batches.empty()) << c.title;
    }
  }
}

TEST(QuietReaders, EachDesktopsServicesKeepTheirOwnReaders) {
  Desk one, two;
  one.accessibility.reads = {selecting("one")};
  two.accessibility.reads = {selecting("two")};
  EXPECT_EQ(std::get<Selection>(two.read_by_shortcut()).text, "two");
  EXPECT_EQ(std::get<Selection>(one.read_by_shortcut()).text, "one");
}

}  // namespace
}  // namespace corvanth::selection
