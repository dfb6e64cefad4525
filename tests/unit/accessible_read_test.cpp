#include <gtest/gtest.h>

#include "fakes/fake_accessibility.h"
#include "player/show.h"
#include "selection/accessible_read.h"

namespace corvanth::selection {
namespace {

using namespace std::chrono_literals;
using os::fake::FakeElementFacts;

TEST(NormalizeNewlines, TurnsEveryBreakIntoALineFeedAndBellsIntoCells) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"a\r\nb\rc", "a\nb\nc"},
      {"a\vb", "a\nb"},
      {"x\ay\a", "x\ty"},           // the last cell's tab dropped
      {"a\a\ab\a\nc", "a\nb\nc"},   // BEL BEL and BEL LF end a row
      {"a\a\a\ab", "a\n\tb"},       // pairs from the left, without overlap
      {"a\tb\t", "a\tb\t"},         // no BEL: tabs stay
      {"a\r\n\r\nb", "a\n\nb"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_newlines(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(NeedsUiaRetry, OnlyTheListedClassesAnswerFinallyAndOnlyWrittenExactly) {
  for (const char* final_class :
       {"XLMAIN", "OpusApp", "Notepad", "SALFRAME", "PPTFrameClass", "CabinetWClass", "AcrobatSDIWindow"}) {
    EXPECT_FALSE(needs_uia_retry(final_class)) << final_class;
  }
  for (const char* other : {"xlmain", "XLMAIN ", "", "Chrome_WidgetWin_1", "notepad"}) {
    EXPECT_TRUE(needs_uia_retry(other)) << other;
  }
}

TEST(IsEditorSurface, ABlankInputSurfaceOrDataItemHoldsNoSelection) {
  const struct {
    std::int32_t type;
    std::string_view class_name, text;
    bool surface;
  } cases[] = {
      {50004, "inputarea monaco-mouse-cursor-text", " \n", true},
      {50004, "monaco inputarea", "", true},
      {50004, "native-edit-context", "", true},
      {50004, "x\u3000inputarea", "", true},  // any White_Space separates words
      {50004, "inputarea monaco-mouse-cursor-text", "let x", false},
      {50004, "inputareas", "", false},
      {50004, "my-inputarea", "", false},
      {50029, "", "\t", true},
      {50029, "", "cell", false},
      {50004, "", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_editor_surface(c.type, c.class_name, c.text), c.surface) << c.type << " " << c.class_name;
  }
}

TEST(TextFromCells, RebuildsRowsAndColumnsOnlyWhenTheCellsHoldTheText) {
  const std::vector<GridCell> grid = {{"C", 1, 0}, {" A ", 0, 0}, {"D", 1, 1}, {"B", 0, 1}};
  EXPECT_EQ(text_from_cells("ABCD", grid), "A\tB\nC\tD");
  EXPECT_EQ(text_from_cells("A B\nC D", grid), "A\tB\nC\tD");  // white space aside
  // One cell differs from the range's text: nothing rebuilt.
  EXPECT_EQ(text_from_cells("ABCE", grid), std::nullopt);
  EXPECT_EQ(text_from_cells("ABC", grid), std::nullopt);
  EXPECT_EQ(text_from_cells("A", {{"A", 0, 0}}), std::nullopt);  // one cell is no table
  EXPECT_EQ(text_from_cells(" ", {{"", 0, 0}, {"", 0, 1}}), std::nullopt);
  // Empty cells keep their place; rows of unequal length are kept as read.
  EXPECT_EQ(text_from_cells("AC", {{"A", 0, 0}, {"", 0, 1}, {"C", 1, 0}}), "A\t\nC");
  // Cells on the same place keep their order (stable sort).
  EXPECT_EQ(text_from_cells("XY", {{"X", 0, 0}, {"Y", 0, 0}}), "X\tY");
}

TEST(TextFromParagraphs, JoinsParagraphsThatRunTogetherToTheText) {
  EXPECT_EQ(text_from_paragraphs("First.Second.", {"First.\r", "  ", "Second."}), "First.\nSecond.");
  EXPECT_EQ(text_from_paragraphs("  First.Second. ", {"First.", "Second."}), "First.\nSecond.");
  EXPECT_EQ(text_from_paragraphs("First. Second.", {"First.", "Second."}), std::nullopt);
  EXPECT_EQ(text_from_paragraphs("First.", {"First.", ""}), std::nullopt);
  EXPECT_EQ(text_from_paragraphs("", {}), std::nullopt);
}

struct Reader {
  os::fake::FakeClock clock;
  os::fake::FakeAccessibilityTree tree{clock};

  ReadAnswer read(std::optional<FakeElementFacts> facts) {
    tree.reads = {std::move(facts)};
    return uia_selected_text(tree, clock);
  }
  bool asked(std::string_view call) const {
    return std::find(tree.calls.begin(), tree.calls.end(), call) != tree.calls.end();
  }
};

FakeElementFacts selecting(std::vector<std::optional<std::string>> ranges) {
  FakeElementFacts facts;
  facts.ranges = std::move(ranges);
  return facts;
}

TEST(UiaSelectedText, AnswersThePasswordStopBeforeReadingAnything) {
  for (const YesNo password : {YesNo::Yes, YesNo::Unknown}) {
    Reader r;
    auto facts = selecting({"secret"});
    facts.password = password;
    EXPECT_EQ(r.read(facts), ReadAnswer::stop());
    EXPECT_FALSE(r.asked("range_text"));
  }
}

// A password field that shows its password is a plain text field with the
// label it had: the label stops the read as the password role does. A
// terminal's screen says what it is with every answer.
TEST(UiaSelectedText, ASecretsLabelStopsTheReadAndATerminalSaysSo) {
  Reader r;
  auto revealed = selecting({"hunter22secret"});
  revealed.name = "Password";
  EXPECT_EQ(r.read(revealed), ReadAnswer::stop());
  EXPECT_FALSE(r.asked("range_text"));
  // Only a text field's label counts; an unreadable label says nothing.
  auto document = selecting({"our password policy"});
  document.kind = os::ElementKind::Other;
  document.name = "Password policy";
  EXPECT_EQ(r.read(document), ReadAnswer::found("our password policy", YesNo::Yes));
  auto unnamed = selecting({"words"});
  unnamed.name.reset();
  EXPECT_EQ(r.read(unnamed), ReadAnswer::found("words", YesNo::Yes));

  auto terminal = selecting({"$ ls"});
  terminal.kind = os::ElementKind::Terminal;
  terminal.name = "Terminal";
  EXPECT_TRUE(r.read(terminal).terminal);
  terminal.ranges.reset();
  const auto no_text = r.read(terminal);
  EXPECT_EQ(no_text.kind, ReadAnswer::Kind::NotFound);
  EXPECT_TRUE(no_text.terminal);
  EXPECT_FALSE(r.read(selecting({"words"})).terminal);
}

// GTK 3 leaves a revealed password entry nameless, its "Password" label
// joined by relation (its mnemonic); a web engine may say its input type.
// Either stops the read; a label that names no secret does not.
TEST(UiaSelectedText, ARevealedFieldIsToldByItsLabelAndPurpose) {
  Reader r;
  auto labelled = selecting({"hunter22secret"});
  labelled.labels = {"Password"};
  EXPECT_EQ(r.read(labelled), ReadAnswer::stop());
  auto typed = selecting({"hunter22secret"});
  typed.attributes = {{"toolkit", "gtk"}, {"text-input-type", "password"}};
  EXPECT_EQ(r.read(typed), ReadAnswer::stop());
  auto plain = selecting({"alice"});
  plain.labels = {"User name"};
  plain.attributes = {{"text-input-type", "email"}};
  EXPECT_EQ(r.read(plain), ReadAnswer::found("alice", YesNo::Yes));
}

TEST(UiaSelectedText, FindsNothingWithoutAFocusedElementOrText) {
  Reader r;
  EXPECT_EQ(r.read(std::nullopt), ReadAnswer::not_found());
  auto no_text = selecting({});
  no_text.ranges.reset();
  // The element said it is no password field: PRIMARY may be trusted then.
  EXPECT_EQ(r.read(no_text), ReadAnswer::not_found_not_password());
}

TEST(UiaSelectedText, ReadsTheSelectedRangesWithTheElementsWritability) {
  Reader r;
  auto facts = selecting({});
  facts.writable = YesNo::No;
  EXPECT_EQ(r.read(facts), ReadAnswer::found("", YesNo::No));  // nothing selected is still Found

  // Two ranges run together, with no rebuild.
  auto two = selecting({"ab", "cd"});
  two.paragraphs = {"ab", "cd"};
  EXPECT_EQ(r.read(two), ReadAnswer::found("abcd", YesNo::Yes));
  EXPECT_FALSE(r.asked("range_cells") || r.asked("range_paragraphs"));

  // A range that cannot be read adds nothing; when none can, the tree said
  // nothing of the selection (only that the focus is no password field).
  EXPECT_EQ(r.read(selecting({"ab", std::nullopt, "ef"})), ReadAnswer::found("abef", YesNo::Yes));
  EXPECT_EQ(r.read(selecting({std::nullopt})), ReadAnswer::not_found_not_password());
  EXPECT_EQ(r.read(selecting({std::nullopt, std::nullopt})), ReadAnswer::not_found_not_password());
}

TEST(UiaSelectedText, TakesOnlyWhatTheCardKeepsAndAMargin) {
  Reader r;
  const std::string long_text(70000, 'x');
  EXPECT_EQ(r.read(selecting({long_text})).text.size(), kMaxRangeChars);
  // Scalar values, not bytes; and the ranges together stay under the cap too.
  const std::string wide = std::string(40000, 'a') + "\xC3\xA9";
  const auto answer = r.read(selecting({std::string(40000, 'b'), wide}));
  EXPECT_EQ(answer.text.size(), kMaxRangeChars);
  // The second read stops after its first range: the second is not asked.
  EXPECT_EQ(std::count(r.tree.calls.begin(), r.tree.calls.end(), "range_text"), 2);
}

// What is read of a selection longer than the card keeps still shows, after
// the read's clean-up, that the card cut it.
TEST(UiaSelectedText, ALongerSelectionIsStillKnownToBeCut) {
  const auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string texts[] = {
      std::string(20000, 'x'),
      repeated("\r\n", 20000),              // every pair becomes one line feed
      repeated("a\a\a", 20000),             // cells: BEL BEL becomes a line feed
      repeated("\xF0\x9F\x98\x80", 20000),  // emoji: two units each
  };
  for (const auto& text : texts) {
    Reader r;
    const auto answer = r.read(selecting({text}));
    const auto shown = make_show_text(normalize_newlines(answer.text), "app", "title", std::nullopt, {});
    EXPECT_TRUE(shown.cut) << testing::PrintToString(text.substr(0, 8));
  }
  Reader r;
  const auto shown = make_show_text(r.read(selecting({std::string(4999, 'x')})).text, "app", "title", std::nullopt, {});
  EXPECT_FALSE(shown.cut);
}

TEST(UiaSelectedText, TextAfterALongRunOfBlanksIsStillFound) {
  Reader r;
  const std::string text = std::string(kMaxRangeChars + 100, ' ') + "word";
  const auto answer = r.read(selecting({text}));
  EXPECT_EQ(answer.text, text);
  // A blank selection that ends within the first read is not read again.
  Reader once;
  once.read(selecting({"   "}));
  EXPECT_EQ(std::count(once.tree.calls.begin(), once.tree.calls.end(), "range_text"), 1);
}

// Offsets the backend had to put right: the answer says so, and a blank
// range it was unsure of is no word that nothing is selected.
TEST(UiaSelectedText, SaysWhenTheTreeWasUnsureOfItsOffsets) {
  Reader r;
  auto facts = selecting({"Emoji \xF0\x9F\x98\x80 end"});
  EXPECT_FALSE(r.read(facts).unsure);
  facts.unsure = true;
  const auto answer = r.read(facts);
  EXPECT_EQ(answer.kind, ReadAnswer::Kind::Found);
  EXPECT_TRUE(answer.unsure);
  EXPECT_EQ(r.read(selecting({""})), ReadAnswer::found("", YesNo::Yes));
  auto blank = selecting({""});
  blank.unsure = true;
  EXPECT_EQ(r.read(blank), ReadAnswer::not_found_not_password());
}

TEST(SameSelection, WhiteSpaceAsideOrTheSameStartPastTheCard) {
  const std::string long_text(6000, 'x');
  const struct {
    std::string tree, primary;
    bool same;
  } cases[] = {
      {"Alpha bravo", "Alpha bravo", true},
      {"Alpha\nbravo", "Alpha\n\nbravo ", true},
      {"Emoji \xF0\x9F\x98\x80 Ara", "Emoji \xF0\x9F\x98\x80 Arabic", false},
      {"", "word", false},
      {long_text, long_text + "yz", true},   // both past the card: cut in different places
      {long_text.substr(0, 4000), long_text, false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_selection(c.tree, c.primary), c.same) << c.tree.substr(0, 20);
}

TEST(UiaSelectedText, AnEditorsBlankInputSurfaceIsNotFound) {
  Reader r;
  auto facts = selecting({" "});
  facts.class_name = "inputarea monaco-mouse-cursor-text";
  EXPECT_EQ(r.read(facts), ReadAnswer::not_found_not_password());
  facts.ranges = std::vector<std::optional<std::string>>{"let x"};
  r.tree.calls.clear();
  EXPECT_EQ(r.read(facts), ReadAnswer::found("let x", YesNo::Yes));
  // A text that is not blank is never a surface: the element's kind is not asked.
  EXPECT_FALSE(r.asked("control_type"));
  EXPECT_FALSE(r.asked("class_name"));
  auto item = selecting({""});
  item.control_type = os::kDataItemControlType;
  EXPECT_EQ(r.read(item), ReadAnswer::not_found_not_password());
}

TEST(UiaSelectedText, RebuildsTheLineBreaksOfASingleRange) {
  Reader r;
  auto table = selecting({"ABCD"});
  table.cells = {{"A", 0, 0}, {"B", 0, 1}, {"C", 1, 0}, {"D", 1, 1}};
  EXPECT_EQ(r.read(table).text, "A\tB\nC\tD");

  // A cell that does not match: the text as read, and no paragraph walk
  // (there were cells).
  table.cells[3].text = "E";
  table.paragraphs = {"AB", "CD"};
  r.tree.calls.clear();
  EXPECT_EQ(r.read(table).text, "ABCD");
  EXPECT_FALSE(r.asked("range_paragraphs"));

  auto paragraphs = selecting({"First.Second."});
  paragraphs.paragraphs = {"First.", "Second."};
  EXPECT_EQ(r.read(paragraphs).text, "First.\nSecond.");

  // A text that already breaks its lines, or one character: no paragraph walk.
  for (const char* text : {"First.\nSecond.", "x"}) {
    auto facts = selecting({text});
    facts.paragraphs = {"First.", "Second."};
    r.tree.calls.clear();
    EXPECT_EQ(r.read(facts).text, text);
    EXPECT_FALSE(r.asked("range_paragraphs")) << text;
  }
  r.tree.calls.clear();
  r.read(selecting({"x"}));
  EXPECT_FALSE(r.asked("range_cells"));
}

TEST(UiaSelectedText, HugeGridsAreNotRebuilt) {
  Reader r;
  auto facts = selecting({std::string(kMaxRebuildCells, 'x')});
  for (std::size_t i = 0; i < kMaxRebuildCells; ++i) facts.cells.push_back({"x", 0, static_cast<std::int32_t>(i)});
  EXPECT_EQ(r.read(facts).text, std::string(kMaxRebuildCells, 'x'));
}

TEST(UiaSelectedText, EveryCallHasAFourHundredMillisecondDeadline) {
  Reader r;
  auto facts = selecting({"one range"});
  facts.each_call = 10ms;
  r.read(facts);
  ASSERT_FALSE(r.tree.deadlines.empty());
  for (std::size_t i = 0; i < r.tree.deadlines.size(); ++i) {
    EXPECT_EQ(r.tree.deadlines[i] - r.tree.asked_at[i], 400ms) << r.tree.calls[i];
  }
  EXPECT_GT(r.clock.elapsed(), 0ms);
}

TEST(UiaSelectedText, AStallingElementCannotHoldTheReadPastItsBudget) {
  Reader r;
  // Every call answers just before its deadline, and there are many ranges.
  std::vector<std::optional<std::string>> ranges(500, std::string("ab"));
  auto facts = selecting(ranges);
  facts.each_call = 399ms;
  const auto answer = r.read(facts);
  EXPECT_LE(r.clock.elapsed(), kAccessibilityReadBudget);
  EXPECT_EQ(answer.kind, ReadAnswer::Kind::Found);
  // An element whose every call stalls past its deadline finds nothing.
  Reader stalled;
  auto hung = selecting({"ab"});
  hung.each_call = 5s;
  EXPECT_EQ(stalled.read(hung), ReadAnswer::stop());  // the password question went unanswered
  EXPECT_EQ(stalled.clock.elapsed(), kAccessibilityCallTimeout);
}

TEST(UiaSelectedTextRetry, WaitsOnceForABlankOrMissingAnswer) {
  Reader r;
  // Final answers come back at once, without a read.
  EXPECT_EQ(uia_selected_text_retry(ReadAnswer::stop(), r.tree, r.clock), ReadAnswer::stop());
  const auto text = ReadAnswer::found("text", YesNo::Yes);
  EXPECT_EQ(uia_selected_text_retry(text, r.tree, r.clock), text);
  EXPECT_TRUE(r.tree.calls.empty());
  EXPECT_EQ(r.clock.elapsed(), 0ms);

  // A blank first answer: 150 ms, then the second read is final, blank too.
  r.tree.reads = {selecting({" "})};
  EXPECT_EQ(uia_selected_text_retry(ReadAnswer::found(" \n", YesNo::Yes), r.tree, r.clock),
            ReadAnswer::found(" ", YesNo::Yes));
  EXPECT_EQ(r.clock.elapsed(), 150ms);
  EXPECT_EQ(std::count(r.tree.calls.begin(), r.tree.calls.end(), "focused_element"), 1);

  Reader later;
  later.tree.reads = {selecting({"late"})};
  EXPECT_EQ(uia_selected_text_retry(ReadAnswer::not_found(), later.tree, later.clock),
            ReadAnswer::found("late", YesNo::Yes));
  EXPECT_EQ(later.clock.elapsed(), 150ms);
}

}  // namespace
}  // namespace corvanth::selection
