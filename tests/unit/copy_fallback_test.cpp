#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_clipboard.h"
#include "fakes/fake_desktop.h"
#include "selection/copy_fallback.h"

namespace corvanth::selection {
namespace {

using namespace std::chrono_literals;
using os::fake::FakeFormat;

std::vector<std::pair<std::string, std::string>> reports;
void record(std::string_view code, std::string_view message) { reports.emplace_back(code, message); }

// The user's clipboard, an application that answers Ctrl+C as the test
// scripts it, and the copy under test.
struct Fixture {
  os::fake::FakeClock clock;
  os::fake::FakeClipboard clipboard{clock};
  os::fake::FakeKeyboard keyboard;
  const std::vector<FakeFormat> users = {{13, "", os::fake::unicode_text(u"user's")}, {0xC001, "HTML Format", "<i>user</i>"}};
  // Each answer: after `delay` from the key press, the application copies.
  std::vector<std::pair<std::chrono::milliseconds, std::vector<FakeFormat>>> answers;

  Fixture() {
    reports.clear();
    clipboard.put(users, 100);
    keyboard.on_send = [this](const std::vector<os::KeyStroke>&) {
      for (const auto& [delay, contents] : answers) clock.at(delay, [this, c = contents] { clipboard.put(c, 777); });
    };
  }
  std::variant<EarlyCopy, CaptureProblem> copy_early() {
    return copy_fallback_early({clipboard, keyboard, clock, record}, {777, false});
  }
  std::variant<std::string, CaptureProblem> copy(std::uint32_t process = 777, bool terminal = false) {
    return copy_fallback({clipboard, keyboard, clock, record}, {process, terminal});
  }
  bool users_clipboard_back() const {
    if (clipboard.contents.size() < users.size()) return false;
    for (std::size_t i = 0; i < users.size(); ++i) {
      if (clipboard.contents[i].format != users[i].format || clipboard.contents[i].data != users[i].data) return false;
    }
    return true;
  }
};

TEST(CopyFallback, ReadsTheCopyAndPutsTheUsersClipboardBack) {
  Fixture f;
  f.answers = {{30ms, {{13, "", os::fake::unicode_text(u"selected")}}}};
  EXPECT_EQ(std::get<std::string>(f.copy()), "selected");
  EXPECT_TRUE(f.users_clipboard_back());
  // Ctrl down, C down, C up, Ctrl up in one batch.
  ASSERT_EQ(f.keyboard.batches.size(), 1u);
  const auto& keys = f.keyboard.batches[0];
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].key, os::vk::Control);
  EXPECT_EQ(keys[1].key, os::vk::C);
  EXPECT_FALSE(keys[1].up);
  EXPECT_TRUE(keys[2].up);
  EXPECT_TRUE(keys[3].up);
  // Guarded against a late second write by the same application.
  ASSERT_EQ(f.clipboard.kept_for.size(), 1u);
  EXPECT_EQ(f.clipboard.kept_for[0].process, 777u);
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(f.clipboard.is_open());
}

TEST(CopyFallback, WaitsForTheLastOfTwoQuickChanges) {
  Fixture f;
  f.answers = {{10ms, {{13, "", os::fake::unicode_text(u"first")}}}, {25ms, {{13, "", os::fake::unicode_text(u"second")}}}};
  EXPECT_EQ(std::get<std::string>(f.copy()), "second");
  EXPECT_GE(f.clock.elapsed(), 45ms);
  EXPECT_TRUE(f.users_clipboard_back());
}

// Whether another thread (a paste) could take the clipboard lock now.
bool clipboard_lock_free() {
  return std::async(std::launch::async, [] {
           if (!CLIPBOARD_LOCK.try_lock()) return false;
           CLIPBOARD_LOCK.unlock();
           return true;
         }).get();
}

// The early copy answers the first text as soon as it reads, and its end
// waits out the 20 ms, holding the clipboard lock and the user's clipboard
// until it has put that back: what the end says of a second copy, case by case.
TEST(CopyFallbackEarly, TheFirstTextComesAtOnceAndTheEndPutsTheClipboardBack) {
  const auto text = [](const char16_t* words) { return std::vector<FakeFormat>{{13, "", os::fake::unicode_text(words)}}; };
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, std::vector<FakeFormat>>> answers;
    CopyEnd::After after;
    std::string later;
  };
  const Case cases[] = {
      {"one copy", {{10ms, text(u"first")}}, CopyEnd::After::Same, ""},
      {"copied again", {{10ms, text(u"first")}, {25ms, text(u"second")}}, CopyEnd::After::Changed, "second"},
      {"copied again without text", {{10ms, text(u"first")}, {25ms, {{0xC005, "image/png", "PNG"}}}},
       CopyEnd::After::Lost, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.answers = c.answers;
    auto early = f.copy_early();
    auto& copy = std::get<EarlyCopy>(early);
    EXPECT_EQ(copy.text, "first") << c.name;
    EXPECT_LT(f.clock.elapsed(), 20ms) << c.name;  // read before any wait for a second change
    ASSERT_NE(copy.end, nullptr) << c.name;
    EXPECT_FALSE(f.users_clipboard_back()) << c.name;
    EXPECT_FALSE(clipboard_lock_free()) << c.name;  // a paste waits for the end
    const CopyEnd::Outcome outcome = copy.end->finish();
    EXPECT_EQ(outcome.after, c.after) << c.name;
    EXPECT_EQ(outcome.text, c.later) << c.name;
    EXPECT_GE(f.clock.elapsed(), 30ms) << c.name;
    EXPECT_TRUE(f.users_clipboard_back()) << c.name;
    EXPECT_TRUE(clipboard_lock_free()) << c.name;
    EXPECT_EQ(copy.end->finish().after, CopyEnd::After::Same) << c.name;  // once only
  }
}

// On X11 a clipboard manager would keep a copy left on CLIPBOARD for 20 ms:
// the first text is final, and the user's clipboard goes back as soon as it
// is read (or the early copy's end is called), with the late-copy guard
// against a second change.
TEST(CopyFallback, OnX11TheUsersClipboardIsBackAsSoonAsTheTextIsRead) {
  for (const bool early : {true, false}) {
    Fixture f;
    f.clipboard.rules_as = os::ClipboardRules::X11;
    const std::vector<FakeFormat> users = {{301, "UTF8_STRING", "user's"}, {302, "text/html", "<i>user</i>"}};
    f.clipboard.put(users, 100);
    f.answers = {{10ms, {{13, "", "first"}}}, {25ms, {{13, "", "second"}}}};
    std::string text;
    if (early) {
      auto copy = f.copy_early();
      auto& first = std::get<EarlyCopy>(copy);
      ASSERT_NE(first.end, nullptr);
      EXPECT_EQ(first.end->finish().after, CopyEnd::After::Same);
      text = first.text;
    } else {
      text = std::get<std::string>(f.copy());
    }
    EXPECT_EQ(text, "first") << early;
    EXPECT_LT(f.clock.elapsed(), 20ms) << early;
    ASSERT_EQ(f.clipboard.contents.size(), users.size()) << early;
    for (std::size_t i = 0; i < users.size(); ++i) EXPECT_EQ(f.clipboard.contents[i].data, users[i].data) << early;
    EXPECT_TRUE(clipboard_lock_free()) << early;
    ASSERT_EQ(f.clipboard.kept_for.size(), 1u) << early;
    EXPECT_EQ(f.clipboard.kept_for[0].process, 777u) << early;
    EXPECT_EQ(f.clipboard.kept_for[0].grace, kLateCopyGuard) << early;
    // Kept, too, from the application taking it back with the text read
    // when one of its windows is activated.
    ASSERT_EQ(f.clipboard.retakes_kept.size(), 1u) << early;
    EXPECT_EQ(f.clipboard.retakes_kept[0].process, 777u) << early;
    EXPECT_EQ(f.clipboard.retakes_kept[0].copied, "first") << early;
    EXPECT_TRUE(f.clipboard.retakes_kept[0].whole) << early;
    EXPECT_EQ(f.clipboard.retakes_kept[0].after_focus, kLateCopyGuard) << early;
  }
}

TEST(CopyFallbackEarly, AnEndNobodyFinishedStillPutsTheClipboardBack) {
  Fixture f;
  f.answers = {{10ms, {{13, "", os::fake::unicode_text(u"first")}}}};
  {
    auto early = f.copy_early();
    ASSERT_NE(std::get<EarlyCopy>(early).end, nullptr);
  }
  EXPECT_TRUE(f.users_clipboard_back());
  EXPECT_EQ(f.clipboard.kept_for.size(), 1u);
  EXPECT_TRUE(clipboard_lock_free());
}

TEST(CopyFallback, NoAnswerLeavesTheUntouchedClipboardAlone) {
  Fixture f;
  EXPECT_EQ(std::get<CaptureProblem>(f.copy()), CaptureProblem::Nothing);
  EXPECT_GE(f.clock.elapsed(), 400ms + kLateCopyGuard);  // a late copy was still waited for
  // Nothing was written: no empty, no set, no markers, no guard; the owner
  // and the sequence number are the user's.
  for (const auto& call : f.clipboard.calls) {
    EXPECT_NE(call, "empty");
    EXPECT_EQ(call.rfind("set", 0), std::string::npos) << call;
  }
  EXPECT_EQ(f.clipboard.contents.size(), f.users.size());
  EXPECT_TRUE(f.users_clipboard_back());
  EXPECT_EQ(f.clipboard.owner_process(), 100u);
  EXPECT_TRUE(f.clipboard.kept_for.empty());
}

// A copy that never came is answered at its deadline; the late-copy guard
// goes on in its end, which keeps the clipboard lock until it is over.
TEST(CopyFallbackEarly, ACopyThatNeverCameIsAnsweredAtTheDeadlineAndItsEndStandsGuard) {
  for (const bool late : {false, true}) {
    Fixture f;
    if (late) f.answers = {{650ms, {{13, "", os::fake::unicode_text(u"too late")}}}};
    auto early = f.copy_early();
    auto& copy = std::get<EarlyCopy>(early);
    EXPECT_TRUE(copy.nothing) << late;
    EXPECT_EQ(copy.text, "") << late;
    EXPECT_LT(f.clock.elapsed(), 400ms + 20ms) << late;
    ASSERT_NE(copy.end, nullptr) << late;
    EXPECT_FALSE(copy.end->text_came()) << late;
    EXPECT_FALSE(clipboard_lock_free()) << late;
    EXPECT_EQ(copy.end->finish().after, CopyEnd::After::Same) << late;
    // Waited for till the late copy came, or the guard's whole time.
    EXPECT_GE(f.clock.elapsed(), late ? 650ms : 400ms + kLateCopyGuard) << late;
    EXPECT_TRUE(clipboard_lock_free()) << late;
    EXPECT_TRUE(f.users_clipboard_back()) << late;
    // Put back only when the late copy came, and then guarded again.
    EXPECT_EQ(f.clipboard.kept_for.size(), late ? 1u : 0u) << late;
    EXPECT_TRUE(f.clipboard.retakes_kept.empty()) << late;
  }
}

TEST(CopyFallback, CopyLandingWithinTheLateGuardIsUndone) {
  Fixture f;
  f.answers = {{650ms, {{13, "", os::fake::unicode_text(u"too late")}}}};
  EXPECT_EQ(std::get<CaptureProblem>(f.copy()), CaptureProblem::Nothing);
  EXPECT_TRUE(f.users_clipboard_back());
  EXPECT_EQ(f.clipboard.kept_for.size(), 1u);
}

TEST(CopyFallback, ChangeFirstSeenPastTheDeadlineIsStillRead) {
  Fixture f;
  f.answers = {{402ms, {{13, "", os::fake::unicode_text(u"late")}}}};
  EXPECT_EQ(std::get<std::string>(f.copy()), "late");
  EXPECT_TRUE(f.users_clipboard_back());
}

TEST(CopyFallback, ChangeWithoutTextIsNothingAfterTheRestore) {
  Fixture f;
  f.answers = {{20ms, {{0xC005, "image/png", "PNG"}}}};
  EXPECT_EQ(std::get<CaptureProblem>(f.copy()), CaptureProblem::Nothing);
  EXPECT_GE(f.clock.elapsed(), 400ms);  // waited for text until the deadline
  EXPECT_TRUE(f.users_clipboard_back());
}

TEST(CopyFallback, EmptyCopiedTextIsTextNotNothing) {
  Fixture f;
  f.answers = {{5ms, {{13, "", os::fake::unicode_text(u"")}}}};
  EXPECT_EQ(std::get<std::string>(f.copy()), "");
}

TEST(CopyFallback, FailedRestoreIsReportedAndTheTextStillAnswered) {
  Fixture f;
  f.answers = {{5ms, {{13, "", os::fake::unicode_text(u"got it")}}}};
  f.clipboard.opens_allowed = 2;  // the snapshot and the text read; the restore finds it busy
  EXPECT_EQ(std::get<std::string>(f.copy()), "got it");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "copy_fallback_restore");
  EXPECT_EQ(reports[0].second, "the clipboard stayed busy after the copy");
  EXPECT_TRUE(f.clipboard.kept_for.empty());
}

TEST(CopyFallback, ProblemsBeforeAnyKeyIsSent) {
  {
    Fixture f;  // Ctrl still held from the shortcut
    f.keyboard.down = {os::vk::Control};
    EXPECT_EQ(std::get<CaptureProblem>(f.copy()), CaptureProblem::Nothing);
    EXPECT_TRUE(f.keyboard.batches.empty());
    EXPECT_TRUE(f.clipboard.calls.empty());  // the clipboard is never touched
  }
  {
    Fixture f;
    f.clipboard.put({{0xC001, "Huge", "", std::size_t{129} * 1024 * 1024}});
    EXPECT_EQ(std::get<CaptureProblem>(f.copy()), CaptureProblem::TooBig);
    EXPECT_TRUE(f.keyboard.batches.empty());
  }
  {
    Fixture f;
    f.clipboard.put({{0xC001, "Slow", "a", {}, 1200ms}, {0xC002, "B", "b"}});
    EXPECT_EQ(std::get<CaptureProblem>(f.copy()), CaptureProblem::TooSlow);
    EXPECT_TRUE(f.keyboard.batches.empty());
  }
}

TEST(CopyFallback, ModifiersReleasedInTimeAreWaitedFor) {
  Fixture f;
  f.keyboard.down = {os::vk::Shift};
  f.clock.at(700ms, [&f] { f.keyboard.down.clear(); });
  f.answers = {{5ms, {{13, "", os::fake::unicode_text(u"x")}}}};
  EXPECT_EQ(std::get<std::string>(f.copy()), "x");
  EXPECT_GE(f.clock.elapsed(), 700ms);
}

// On X11 a shortcut's key grab sends every key to us until its key is up:
// a copy sent while the user still holds S after letting go of Ctrl+Alt
// would never reach the application.
TEST(WaitModifiersReleased, TheShortcutKeyStillHeldIsWaitedFor) {
  os::fake::FakeClock clock;
  os::fake::FakeKeyboard keyboard;
  keyboard.shortcut_held_reads = 3;
  EXPECT_TRUE(wait_modifiers_released(keyboard, clock));
  EXPECT_EQ(keyboard.shortcut_held_reads, 0);
  EXPECT_GE(clock.elapsed(), 15ms);  // three looks, 5 ms apart
  keyboard.shortcut_held_reads = 1000;
  EXPECT_FALSE(wait_modifiers_released(keyboard, clock));
}

TEST(WaitModifiersReleased, EachModifierHoldsItFor1500Milliseconds) {
  for (std::uint16_t key : {os::vk::Control, os::vk::Menu, os::vk::Shift, os::vk::LeftWin, os::vk::RightWin}) {
    os::fake::FakeClock clock;
    os::fake::FakeKeyboard keyboard;
    keyboard.down = {key};
    EXPECT_FALSE(wait_modifiers_released(keyboard, clock)) << key;
    EXPECT_GE(clock.elapsed(), 1500ms);
    EXPECT_LT(clock.elapsed(), 1530ms);
  }
  os::fake::FakeClock clock;
  os::fake::FakeKeyboard keyboard;
  keyboard.down = {os::vk::C};  // not a modifier
  EXPECT_TRUE(wait_modifiers_released(keyboard, clock));
  EXPECT_EQ(clock.elapsed(), 0ms);
}

TEST(CopyFallback, TerminalsGetCtrlShiftC) {
  Fixture f;
  f.answers = {{5ms, {{13, "", os::fake::unicode_text(u"$ ls")}}}};
  EXPECT_EQ(std::get<std::string>(f.copy(777, true)), "$ ls");
  ASSERT_EQ(f.keyboard.batches.size(), 1u);
  std::vector<std::uint16_t> downs;
  for (const auto& k : f.keyboard.batches[0]) {
    if (!k.up) downs.push_back(k.key);
  }
  EXPECT_EQ(downs, (std::vector<std::uint16_t>{os::vk::Control, os::vk::Shift, os::vk::C}));
}

// The copied text's start: raw bytes cut at `keep`, then never inside a
// character, in both encodings the clipboard uses; a start of only white
// space read on, but never past the white space allowance.
TEST(ReadCopiedText, TheStartIsCutOnACharacter) {
  struct Case {
    os::ClipboardRules rules;
    std::string data;
    std::size_t keep;
    std::string text;
    bool read_on;  // a start of only white space is read a second time, further
  };
  const std::string blank_run(kCopyWhiteSpaceBytes, '\n');
  using os::fake::unicode_text;
  const auto x11 = os::ClipboardRules::X11, windows = os::ClipboardRules::Windows;
  const Case cases[] = {
      {x11, "short", 8, "short", false},
      {x11, "exactly8", 8, "exactly8", false},
      {x11, "longer than eight", 8, "longer t", false},
      {x11, "abcdef\xE2\x82\xACx", 8, "abcdef", false},           // a 3-byte character cut after 2
      {x11, "abcde\xF0\x9F\x98\x80", 8, "abcde", false},         // a 4-byte character cut after 3
      {x11, "abcd\xF0\x9F\x98\x80x", 8, "abcd\xF0\x9F\x98\x80", false},  // one ending on the cut
      {x11, "        words", 8, "        words", true},
      {x11, "        " + blank_run + "words", 8, "        " + blank_run, true},  // words past the allowance
      {x11, "  \xE2\x80\x83 " + blank_run + "\xE2\x82\xAC", 8, "  \xE2\x80\x83 " + blank_run, true},  // cut on a character
      {windows, unicode_text(u"abc"), 8, "abc", false},              // 6 bytes and the ending zero
      {windows, unicode_text(u"abcdefgh"), 8, "abcd", false},
      {windows, unicode_text(u"abcdefgh"), 7, "abc", false},          // half a unit
      {windows, unicode_text(u"abc\U0001F600x"), 8, "abc", false},   // a surrogate pair cut in two
  };
  for (const auto& c : cases) {
    os::fake::FakeClock clock;
    os::fake::FakeClipboard clipboard{clock};
    clipboard.rules_as = c.rules;
    clipboard.put({{13, "", c.data}});
    ASSERT_TRUE(clipboard.try_open());
    clipboard.calls.clear();
    EXPECT_EQ(read_copied_text(clipboard, c.keep), c.text) << c.data.substr(0, 16);
    std::vector<std::string> calls = {"read prefix 13"};
    if (c.read_on) calls.push_back("read prefix 13");
    EXPECT_EQ(clipboard.calls, calls) << c.data.substr(0, 16);
  }
}

// A long copy is read only as far as the card needs, and still holds more
// than the card keeps, so the card can tell the text was longer.
TEST(CopyFallback, ALongCopyIsReadOnlyAsFarAsTheCardNeeds) {
  Fixture f;
  f.answers = {{5ms, {{13, "", os::fake::unicode_text(std::u16string(3'000'000, u'a'))}}}};
  const auto text = std::get<std::string>(f.copy());
  EXPECT_EQ(text.size(), kCopyTextBytes / 2);
  EXPECT_GT(text.size(), 5000u);
  EXPECT_TRUE(f.users_clipboard_back());
  // The watch for the application taking it back knows it read a start only.
  ASSERT_EQ(f.clipboard.retakes_kept.size(), 1u);
  EXPECT_EQ(f.clipboard.retakes_kept[0].copied, text);
  EXPECT_FALSE(f.clipboard.retakes_kept[0].whole);
}

}  // namespace
}  // namespace corvanth::selection
