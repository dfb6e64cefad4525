#include <gtest/gtest.h>

#include "fakes/fake_edit_controls.h"
#include "selection/edit_control.h"

namespace corvanth::selection {
namespace {

using os::fake::FakeControl;

TEST(EditClassKind, JudgesTheClassAfterLowerCasing) {
  const struct {
    std::string_view name;
    EditKind kind;
  } cases[] = {
      {"Edit", EditKind::PlainEdit},
      {"EDIT", EditKind::PlainEdit},
      {"RichEdit", EditKind::PlainEdit},
      {"RichEdit20W", EditKind::RichEdit},
      {"RICHEDIT50W", EditKind::RichEdit},
      {"WindowsForms10.EDIT.app.0.141b42a_r6_ad1", EditKind::PlainEdit},
      {"WindowsForms10.RichEdit20W.app.0.2bf8098_r6_ad1", EditKind::RichEdit},
      {"WindowsForms10.Edit", EditKind::PlainEdit},        // no "." after the part
      {"WindowsForms10.BUTTON.app.0.1", EditKind::NotEdit},
      {"Button", EditKind::NotEdit},
      {"Edit2", EditKind::NotEdit},
      {"MyEdit", EditKind::NotEdit},
      {"", EditKind::NotEdit},
      {"WindowsForms10.", EditKind::NotEdit},
  };
  for (const auto& c : cases) EXPECT_EQ(edit_class_kind(c.name), c.kind) << c.name;
}

TEST(SelectedRangeOf, TakesPositionsAsTheControlCountsThem) {
  const std::u16string text = u"one\r\ntwo\r\nthree";
  const struct {
    std::uint32_t start, end;
    EditKind kind;
    std::string_view out;
  } cases[] = {
      {10, 15, EditKind::PlainEdit, "three"},
      {15, 10, EditKind::PlainEdit, "three"},  // a selection made backwards
      {8, 15, EditKind::RichEdit, "three"},    // each earlier CR LF is one position
      {15, 8, EditKind::RichEdit, "three"},
      {2, 6, EditKind::RichEdit, "e\r\ntw"},
      {0, 99, EditKind::RichEdit, "one\r\ntwo\r\nthree"},
      {99, 120, EditKind::PlainEdit, ""},      // past the end
      {4, 4, EditKind::PlainEdit, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selected_range_of(text, c.start, c.end, c.kind), c.out) << c.start << "-" << c.end;
  }
  // A lone CR, and a CR at the very end, are one position each.
  EXPECT_EQ(selected_range_of(u"a\rb\r", 2, 4, EditKind::RichEdit), "b\r");
  // Unpaired surrogates become U+FFFD; pairs are one character.
  EXPECT_EQ(selected_range_of(u"\xD800x\U0001F600", 0, 4, EditKind::PlainEdit), "\xEF\xBF\xBDx\xF0\x9F\x98\x80");
}

TEST(SelectedRangeOf, HandsOnAtMostSixtyFiveThousandCharacters) {
  const std::u16string big(100000, u'q');
  EXPECT_EQ(selected_range_of(big, 0, 100000, EditKind::PlainEdit).size(), kMaxEditSelectionChars);
  // Characters, not units: a surrogate pair is one.
  std::u16string pairs;
  for (int i = 0; i < 70000; ++i) pairs += u"\U0001F600";
  EXPECT_EQ(selected_range_of(pairs, 0, 140000, EditKind::PlainEdit).size(), 4 * kMaxEditSelectionChars);
}

struct Desk {
  os::fake::FakeEditControls controls;
  static constexpr os::WindowHandle kWindow = 0x10, kControl = 0x11;

  Desk(FakeControl control) {
    controls.focus[kWindow] = kControl;
    controls.controls[kControl] = std::move(control);
  }
  ReadAnswer read() { return edit_control_selection(controls, kWindow); }
};

FakeControl edit(std::u16string text, std::uint32_t start, std::uint32_t end) {
  FakeControl c;
  c.text = std::move(text);
  c.selection = {start, end};
  return c;
}

TEST(EditControlSelection, ReadsTheFocusedControlsSelection) {
  Desk desk(edit(u"hello world, and more", 6, 11));
  EXPECT_EQ(desk.read(), ReadAnswer::found("world", YesNo::Yes));
  // A plain control's text after the selection is not fetched.
  EXPECT_EQ(desk.controls.fetched, std::vector<std::size_t>{11});
  for (const auto timeout : desk.controls.timeouts) EXPECT_EQ(timeout, kEditMessageTimeout);

  desk.controls.controls[Desk::kControl].style = os::kEditStyleReadOnly;
  EXPECT_EQ(desk.read(), ReadAnswer::found("world", YesNo::No));
}

TEST(EditControlSelection, ARichEditIsFetchedWholeAndCountsLineBreaksAsOne) {
  auto control = edit(u"l1\r\nl2\r\nl3 picked", 9, 15);
  control.class_name = "RichEdit20W";
  Desk desk(std::move(control));
  EXPECT_EQ(desk.read(), ReadAnswer::found("picked", YesNo::Yes));
  EXPECT_EQ(desk.controls.fetched, std::vector<std::size_t>{17});
}

TEST(EditControlSelection, PasswordControlsStopTheRead) {
  auto by_style = edit(u"hunter2", 0, 7);
  by_style.style = os::kEditStylePassword;
  EXPECT_EQ(Desk(by_style).read(), ReadAnswer::stop());
  auto by_char = edit(u"hunter2", 0, 7);
  by_char.password_char = u'*';
  EXPECT_EQ(Desk(by_char).read(), ReadAnswer::stop());
  auto silent = edit(u"hunter2", 0, 7);
  silent.silent = {"password_char"};
  Desk desk(silent);
  EXPECT_EQ(desk.read(), ReadAnswer::stop());
  EXPECT_EQ(desk.controls.messages, std::vector<std::string>{"password_char"});  // nothing else asked
}

TEST(EditControlSelection, AnythingElseIsNotFound) {
  auto button = edit(u"OK", 0, 2);
  button.class_name = "Button";
  Desk desk(button);
  EXPECT_EQ(desk.read(), ReadAnswer::not_found());
  EXPECT_TRUE(desk.controls.messages.empty());

  for (const char* message : {"selection", "text_length", "text"}) {
    auto slow = edit(u"text", 0, 4);
    slow.silent = {message};
    EXPECT_EQ(Desk(slow).read(), ReadAnswer::not_found()) << message;
  }
  os::fake::FakeEditControls nothing_focused;
  EXPECT_EQ(edit_control_selection(nothing_focused, 0x10), ReadAnswer::not_found());
  os::NoEditControls x11;
  EXPECT_EQ(edit_control_selection(x11, 0x10), ReadAnswer::not_found());
}

TEST(EditControlSelection, AHugeTextIsNotReadInPart) {
  auto huge = edit(u"", 0, 4);
  huge.text.assign(kMaxEditUnits + 1, u'x');
  huge.class_name = "RichEdit20W";
  Desk desk(std::move(huge));
  EXPECT_EQ(desk.read(), ReadAnswer::not_found());
  EXPECT_TRUE(desk.controls.fetched.empty());
}

TEST(EditControlText, TakesTheLargestVisibleReadableControlThatAskAccepts) {
  os::fake::FakeEditControls controls;
  constexpr os::WindowHandle window = 1;
  controls.controls[window] = {.class_name = "Frame", .area = 1000, .children = {2, 3}};
  controls.controls[2] = {.text = u"first", .area = 300, .children = {4, 5}};
  controls.controls[3] = {.text = u"second", .area = 300};              // ties with 2, later wins
  controls.controls[4] = {.text = u"hidden", .visible = false, .area = 900};
  controls.controls[5] = {.style = os::kEditStylePassword, .text = u"pw", .area = 900};
  EXPECT_EQ(edit_control_text(controls, window, kAskEditTextLimit, ask_accepts_edit_area), "second");

  controls.controls[3].area = 240;  // a quarter is not reached by either now
  controls.controls[2].area = 249;
  EXPECT_EQ(edit_control_text(controls, window, kAskEditTextLimit, ask_accepts_edit_area), std::nullopt);

  controls.controls[2] = {.text = u"  a long text", .area = 250};
  EXPECT_EQ(edit_control_text(controls, window, 6, ask_accepts_edit_area), "  a lo");  // untrimmed, limited
  controls.controls[2].text = u" \t ";
  EXPECT_EQ(edit_control_text(controls, window, kAskEditTextLimit, ask_accepts_edit_area), std::nullopt);
}

TEST(AskAcceptsEditArea, NeedsAQuarterOfAWindowWithAnArea) {
  EXPECT_TRUE(ask_accepts_edit_area(25, 100));
  EXPECT_FALSE(ask_accepts_edit_area(24, 100));
  EXPECT_TRUE(ask_accepts_edit_area(26, 101));
  EXPECT_FALSE(ask_accepts_edit_area(25, 101));
  EXPECT_FALSE(ask_accepts_edit_area(0, 0));
}

}  // namespace
}  // namespace corvanth::selection
