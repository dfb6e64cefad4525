// What a finished selection may show, and the read flow from press to player.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fakes/fake_clipboard.h"
#include "fakes/fake_desktop.h"
#include "player/show.h"
#include "read/read_flow.h"
#include "read/verdict.h"
#include "recording_shell.h"
#include "selection/read_lock.h"

namespace corvanth {
namespace {

using V = SelectionVerdict;

// The excluded names are lower case and without an extension, because a program's name is trimmed
// and lower-cased before it is compared with them. The default min_chars of 2 is what makes a
// one-letter selection too short in the rows below.
Settings settings_with(Mode mode, bool paused, std::size_t min_chars = 2) {
  Settings settings;
  settings.mode = mode;
  settings.paused = paused;
  settings.min_chars = min_chars;
  settings.excluded_apps = {"notepad", "winword"};
  return settings;
}

// Many rows meet several conditions at once, and the expected verdict shows which rule is tried
// first: in the first row the window is quiet, the extension is there and the settings are paused,
// yet OwnWindow wins. Moving a rule in pill_selection_verdict breaks the row in which it meets its
// neighbour. Length is counted on trimmed characters: "  a  " counts as 1 and is too short, while
// the two characters of "\xc3\xa9\xe2\x82\xac" pass although they take 5 bytes.
TEST(PillSelectionVerdict, FirstRuleThatHoldsWins) {
  const Settings normal = settings_with(Mode::IconOnSelection, false);
  const Settings paused = settings_with(Mode::IconOnSelection, true);
  const Settings shortcut_only = settings_with(Mode::HotkeyOnly, true);
  const Settings any_length = settings_with(Mode::IconOnSelection, false, 0);
  struct Case {
    const char* name;
    std::string text, program;
    bool quiet, gesture, extension;
    // A reference to one of the four locals above, so those must be declared before the table and
    // outlive it.
    const Settings& settings;
    V verdict;
    bool judged_password_manager = false;  // by the window's other names
  } cases[] = {
      {"own window ahead of everything", "hello", "Corvanth-Helper", true, false, true, paused, V::OwnWindow},
      {"own window, any case", "hello", "myCORVANTHtool", false, true, false, normal, V::OwnWindow},
      {"a plain click is silent even while paused", "hello", "gedit", false, false, false, shortcut_only, V::NothingNew},
      {"shortcut only wins over paused", "hello", "gedit", false, true, false, shortcut_only, V::ShortcutOnly},
      {"paused", "hello", "gedit", true, true, true, paused, V::Paused},
      {"full screen over password manager", "hello", "keepass", true, true, false, normal, V::FullScreen},
      {"password manager over turned off", "hello", "1password", false, true, false, normal, V::PasswordManager},
      {"a window judged a password manager", "hello", "python3", false, true, false, normal, V::PasswordManager, true},
      {"paused over a judged password manager", "hello", "secrets", false, true, false, paused, V::Paused, true},
      {"turned off", "hello", "Notepad", false, true, true, normal, V::TurnedOff},
      {"turned off: trimmed like the read's check", "hello", " WinWord\t", false, true, false, normal, V::TurnedOff},
      {"turned off is a whole-name match", "hello", "notepad2", false, true, false, normal, V::Show},
      {"extension handles", "hello", "chrome", false, true, true, normal, V::ExtensionHandles},
      {"only spaces is no text", " \t\u3000\n", "gedit", false, true, false, normal, V::NoText},
      {"empty is no text, not too short", "", "gedit", false, true, false, any_length, V::NoText},
      {"one letter is too short", "  a  ", "gedit", false, true, false, normal, V::TooShort},
      {"two letters inside spaces show", "  ab  ", "gedit", false, true, false, normal, V::Show},
      {"characters, not bytes", "\xc3\xa9", "gedit", false, true, false, normal, V::TooShort},
      {"two non-ASCII characters show", "\xc3\xa9\xe2\x82\xac", "gedit", false, true, false, normal, V::Show},
      {"min 0 never too short", "a", "gedit", false, true, false, any_length, V::Show},
  };
  // EXPECT rather than ASSERT lets the loop go on after a wrong row, and the name tells which one
  // failed.
  for (const Case& c : cases)
    EXPECT_EQ(pill_selection_verdict(c.text, c.program, c.quiet, c.gesture, c.extension, c.settings,
                                     c.judged_password_manager),
              c.verdict)
        << c.name;
}

// Whole sentences are compared, so a new wording has to be changed here too. OwnWindow and
// NothingNew have no line here.
TEST(PillSelectionVerdict, TextsOfTheCodes) {
  EXPECT_EQ(verdict_text(V::ShortcutOnly), "You chose to open Corvanth only with the shortcut.");
  EXPECT_EQ(verdict_text(V::Paused), "Corvanth is paused.");
  EXPECT_EQ(verdict_text(V::FullScreen), "Corvanth never appears over full-screen apps.");
  EXPECT_EQ(verdict_text(V::PasswordManager), "Corvanth never appears in password managers.");
  EXPECT_EQ(verdict_text(V::TurnedOff), "You turned Corvanth off in this app.");
  EXPECT_EQ(verdict_text(V::ExtensionHandles), "the Corvanth extension handles selections here.");
  EXPECT_EQ(verdict_text(V::NoText), "No text was selected.");
  EXPECT_EQ(verdict_text(V::TooShort), "The selection is too short.");
  EXPECT_EQ(verdict_text(V::Show), "Shown after your selection.");
}

// The answer is the cleaned name, not the one passed in: " NotePad " gives "notepad". Only spaces
// and case are forgiven, so "notepad.exe" is another program, and a name that is blank after
// trimming matches nothing.
TEST(ExcludedProgram, TrimmedAndLowerCased) {
  const Settings settings = settings_with(Mode::IconOnSelection, false);
  EXPECT_EQ(excluded_program(settings, " NotePad "), "notepad");
  EXPECT_EQ(excluded_program(settings, "notepad.exe"), std::nullopt);
  EXPECT_EQ(excluded_program(settings, ""), std::nullopt);
  EXPECT_EQ(excluded_program(settings, "  "), std::nullopt);
}

// A read with every service faked: what was read, where the player went and
// what the activity feed said.
struct ReadFixture {
  AppState state;
  RecordingShell shell;
  // Looked up at the moment of each read, so a test can change it between two presses on the same
  // fixture.
  std::string foreground = "gedit";
  std::variant<selection::Selection, selection::CaptureProblem> answer = selection::CaptureProblem::Nothing;
  // Atomic because the fixture's flow may call the read from the thread it starts for the work.
  std::atomic<int> reads{0};
  std::vector<std::tuple<ShowText, std::int32_t, std::int32_t>> shows;
  std::vector<std::string> notes;
  int pill_hidden = 0;
  int own_window_presses = 0;

  ReadFixture() { state.settings.excluded_apps = {"notepad"}; }

  // The braces fill ReadFlow by position, so the order here must follow its members. Most of the
  // callbacks hold `this`: the fixture has to stay in place and outlive the flow. The last one
  // starts a thread and joins it at once, which is why spawn_read has finished when it returns and
  // the tests can check straight after it.
  ReadFlow flow() {
    return {state,
            shell,
            [this] { return foreground; },
            [this] {
              ++reads;
              // Returns a copy, so the same answer serves several reads.
              return answer;
            },
            [](std::string_view program, os::WindowHandle, const ListedApps& listed) {
              // Decided on the spot by a plain name lookup, so a test can ask for the verdict
              // without waiting.
              return decided_verdict(listed.contains(std::string(program)));
            },
            [this](ShowText show, std::int32_t x, std::int32_t y) { shows.emplace_back(std::move(show), x, y); },
            [this] { ++pill_hidden; },
            [this](const std::string& name) { notes.push_back(name); },
            [this] { ++own_window_presses; },
            [](std::function<void()> body) { std::thread(std::move(body)).join(); }};
  }
};

// The window and the focus get different numbers, 42 and 43, so that swapping them on the way to
// the player would be noticed.
selection::Selection a_selection(std::string text) {
  selection::Selection selection;
  selection.text = std::move(text);
  selection.app = "gedit";
  selection.title = "notes.txt";
  selection.window = 42;
  selection.focus = 43;
  selection.editable = YesNo::Yes;
  selection.cursor = {300, 200};
  return selection;
}

// In Corvanth's own window the shortcut reads nothing (no copy key lands in
// the player): the window is told instead.
TEST(ReadFlow, OwnWindowIsNeverRead) {
  ReadFixture f;
  // A readable answer is ready on purpose: were the window read after all, the player would open
  // and the checks below would fail.
  f.answer = a_selection("text");
  // The second name has capitals and a suffix, so an exact comparison with "corvanth" would miss
  // it.
  for (const char* own : {"corvanth", "Corvanth-Dev"}) {
    f.foreground = own;
    spawn_read(f.flow(), true);
  }
  // One press for each of the two names.
  EXPECT_EQ(f.own_window_presses, 2);
  EXPECT_EQ(f.reads.load(), 0);
  EXPECT_TRUE(f.shows.empty());
  EXPECT_TRUE(f.shell.activity().empty());
}

// Follows one successful read to its end: the text, the paste target, the position, the hidden
// pill and the line in the feed.
TEST(ReadFlow, OpensThePlayerTwelvePixelsBelowThePointer) {
  ReadFixture f;
  f.answer = a_selection("  Hello there \n");
  spawn_read(f.flow(), true);
  ASSERT_EQ(f.shows.size(), 1u);
  const auto& [show, x, y] = f.shows[0];
  EXPECT_EQ(show.text, "  Hello there \n") << "the text goes as read, not trimmed";
  EXPECT_EQ(show.app, "gedit");
  EXPECT_EQ(show.title, "notes.txt");
  EXPECT_TRUE(show.replaceable);
  // ASSERT, since the next two lines look inside the optional.
  ASSERT_TRUE(show.target);
  EXPECT_EQ(show.target->window, 42u);
  EXPECT_EQ(show.target->focus, 43u);
  ASSERT_TRUE(show.verdict);
  // With a wait of 0 ms this holds only if the verdict is already decided when the player opens.
  // It is No because "gedit" is not on the list.
  EXPECT_EQ(wait_verdict(show.verdict, std::chrono::milliseconds(0)), VerdictAnswer::No);
  EXPECT_EQ(x, 300);
  // The pointer stands at (300, 200): x goes through unchanged and y becomes 200 + 12 = 212.
  EXPECT_EQ(y, 212);
  EXPECT_EQ(f.pill_hidden, 1);
  EXPECT_EQ(f.shell.activity(), std::vector<std::string>{"Opened with the shortcut."});
  // The feed gets the name with a capital, while the player above got "gedit" as it was read.
  EXPECT_EQ(f.shell.sent().back().payload["app"], "Gedit");
  EXPECT_EQ(f.shell.sent().back().payload["shown"], true);
}

// A 5 MB selection reaches the player as the card's 5,000 characters, cut
// where a character ends: the euro sign (3 bytes) and the emoji (a pair of
// UTF-16 units) that straddle the cut are left out whole.
TEST(ReadFlow, PassesThePlayerOnlyTheCardsCharacters) {
  struct Case {
    const char* name;
    std::string head;  // before the character at the cut
    std::string at_cut;
    // Counted in UTF-8 bytes, although the limit of 5,000 counts UTF-16 units. The euro sign is 1
    // unit and 3 bytes: after 4,999 letters it ends exactly at 5,000 units and gives 5,002 bytes.
    // The emoji is 2 units and 4 bytes: after 4,999 letters it would end at 5,001, so only 4,999
    // bytes stay; after 4,998 it fits and gives 4,998 + 4 = 5,002.
    std::size_t kept_bytes;
  } cases[] = {
      {"ASCII", std::string(4999, 'a'), "b", 5000},
      {"a 3-byte character ends the 5,000th unit", std::string(4999, 'a'), "\xe2\x82\xac", 5002},
      {"a surrogate pair would end at 5,001", std::string(4999, 'a'), "\xf0\x9f\x98\x80", 4999},
      {"a surrogate pair ends at 5,000", std::string(4998, 'a'), "\xf0\x9f\x98\x80", 5002},
  };
  for (const Case& c : cases) {
    ReadFixture f;
    // The padding added next brings the text to at least 5 MiB, so there is something to cut in
    // each row, even where the character at the limit is kept.
    std::string text = c.head + c.at_cut;
    while (text.size() < 5u * 1024 * 1024) text += "\xe2\x82\xac words and more ";
    f.answer = a_selection(text);
    spawn_read(f.flow(), true);
    ASSERT_EQ(f.shows.size(), 1u) << c.name;
    const ShowText& show = std::get<0>(f.shows[0]);
    EXPECT_EQ(show.text.size(), c.kept_bytes) << c.name;
    // What is kept must be an unchanged beginning of the text, with no ellipsis or replacement
    // character added at the cut.
    EXPECT_TRUE(text.starts_with(show.text)) << c.name;
    EXPECT_TRUE(show.cut) << c.name;
  }
  // A text the card keeps whole goes as it is.
  ShowText small = make_show_text(std::string(5000, 'a'), "gedit", "", std::nullopt, nullptr);
  EXPECT_EQ(small.text.size(), 5000u);
  // The limit itself still fits: 5,000 units are not a cut text.
  EXPECT_FALSE(small.cut);
  // A broken byte counts as the one character the page gets for it.
  EXPECT_EQ(first_utf16_units(std::string(4999, 'a') + "\xff\xffz", 5000).size(), 5000u);
}

TEST(ReadFlow, TurnedOffProgramGetsTheNoteAndIsNeverRead) {
  ReadFixture f;
  // Spaces and capitals show that the check cleans the name before it looks it up.
  f.foreground = " NotePad ";
  f.answer = a_selection("secret");
  // The second argument asks for the check against the excluded programs; with false the read goes
  // ahead regardless.
  read_thread(f.flow(), true);
  EXPECT_EQ(f.reads, 0) << "its clipboard must stay untouched";
  EXPECT_TRUE(f.shows.empty());
  // The note gets the cleaned name from the list, whereas the feed further down keeps the spaces
  // and capitals.
  EXPECT_EQ(f.notes, std::vector<std::string>{"notepad"});
  EXPECT_EQ(f.shell.activity(), std::vector<std::string>{"Corvanth is off in this app, so nothing was read."});
  EXPECT_EQ(f.shell.sent().back().payload["app"], " NotePad ") << "the program as read";

  // "Just this once" reads the same program without the check.
  ReadFixture once;
  // This fixture excludes "notepad" too, so it is the flag that lets the read through and not the
  // settings.
  once.foreground = "notepad";
  once.answer = a_selection("secret");
  read_thread(once.flow(), false);
  EXPECT_EQ(once.reads, 1);
  EXPECT_EQ(once.shows.size(), 1u);
  EXPECT_TRUE(once.notes.empty());
}

// No selection and a selection of nothing but white space must end alike: no player, no note, and
// one line naming the keys to press.
TEST(ReadFlow, NothingFoundIsToldWithTheReadKeysAndNoProgram) {
  for (auto answer : std::vector<std::variant<selection::Selection, selection::CaptureProblem>>{
           selection::CaptureProblem::Nothing, a_selection(" \n\t ")}) {
    ReadFixture f;
    f.foreground = "gedit";
    // A name different from the one in front, so that a leak from either source would show in the
    // payload.
    if (auto* selection = std::get_if<selection::Selection>(&answer)) selection->app = "firefox-esr";
    f.answer = answer;
    read_thread(f.flow(), true);
    EXPECT_TRUE(f.shows.empty());
    EXPECT_TRUE(f.notes.empty());
    ASSERT_EQ(f.shell.activity().size(), 1u);
    EXPECT_EQ(f.shell.activity()[0], "Select some text first, then press Ctrl+Alt+S.");
    // Neither the program the selection came from nor the one in front:
    // the line carries no program prefix.
    EXPECT_EQ(f.shell.sent().back().payload["app"], "");
  }
  ReadFixture f;
  // A copy that is too big takes the same way out, with its own sentence. The expected text comes
  // from capture_problem_text, so what is tested here is the choice of problem and the keys put
  // into it.
  f.answer = selection::CaptureProblem::TooBig;
  f.foreground = "gedit";
  read_thread(f.flow(), true);
  ASSERT_EQ(f.shell.activity().size(), 1u);
  EXPECT_EQ(f.shell.activity()[0], selection::capture_problem_text(selection::CaptureProblem::TooBig, "Ctrl+Alt+S"));
  EXPECT_EQ(f.shell.sent().back().payload["app"], "");
}

// A read by copying hands the player the copy's first text while the copy
// ends; an application that copied again meanwhile has its last copy shown
// after it (the window is seen only once the page drew the newest), and the
// user's clipboard is back once the read is over.
TEST(ReadFlow, ACopysFirstTextIsShownWhileTheCopyEnds) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    // Each copy the application makes: when it lands on the fake clock, and its words. Words equal
    // to those already shown do not open the player again, and blank ones do not open it at all.
    std::vector<std::pair<std::chrono::milliseconds, std::u16string>> copies;
    std::vector<std::string> shown;
  } cases[] = {
      {"one copy", {{10ms, u"first"}}, {"first"}},
      {"copied again", {{10ms, u"first"}, {25ms, u"second"}}, {"first", "second"}},
      {"copied the same again", {{10ms, u"first"}, {25ms, u"first"}}, {"first"}},
      {"a blank first copy", {{10ms, u" \n "}, {25ms, u"words"}}, {"words"}},
  };
  for (const Case& c : cases) {
    os::fake::FakeClock clock;
    os::fake::FakeClipboard clipboard{clock};
    os::fake::FakeKeyboard keyboard;
    // The user's own content is put with 100 and the application's copies with 777, the value
    // copy_fallback_early is given below.
    clipboard.put({{13, "", os::fake::unicode_text(u"user's")}}, 100);
    // The copies are scheduled only when the keys are sent, as a real application would react to
    // them. Each callback keeps its own copy of the words because it runs later.
    keyboard.on_send = [&](const std::vector<os::KeyStroke>&) {
      for (const auto& [delay, words] : c.copies)
        clock.at(delay, [&clipboard, w = words] { clipboard.put({{13, "", os::fake::unicode_text(w)}}, 777); });
    };
    ReadFixture f;
    ReadFlow flow = f.flow();
    // Replaces only the fixture's read; the other services go on recording into `f`. Should
    // copy_fallback_early answer with a problem, std::get throws and the test fails.
    flow.read_selection = [&]() -> std::variant<selection::Selection, selection::CaptureProblem> {
      auto early = selection::copy_fallback_early({clipboard, keyboard, clock, nullptr}, {777, false});
      auto& copy = std::get<selection::EarlyCopy>(early);
      selection::Selection read = a_selection(std::move(copy.text));
      // The rest of the copy travels with the selection. The flow runs it after handing over the
      // first text, and that is where a second copy is picked up and the user's clipboard put
      // back.
      read.copy_end = std::move(copy.end);
      return read;
    };
    read_thread(flow, true);
    std::vector<std::string> shown;
    for (const auto& [show, x, y] : f.shows) shown.push_back(show.text);
    EXPECT_EQ(shown, c.shown) << c.name;
    ASSERT_FALSE(clipboard.contents.empty()) << c.name;
    EXPECT_EQ(clipboard.contents[0].data, os::fake::unicode_text(u"user's")) << c.name;
    // One press gives one line, even when the player was handed two texts.
    EXPECT_EQ(f.shell.activity(), std::vector<std::string>{"Opened with the shortcut."}) << c.name;
  }
}

// An application that does nothing on Ctrl+C: the read answers at the
// copy's deadline, and the late-copy guard goes on after the answer with the
// read lock let go, still undoing a copy that lands late.
TEST(ReadFlow, ACopyThatNeverCameIsAnsweredBeforeItsGuardEnds) {
  using namespace std::chrono_literals;
  os::fake::FakeClock clock;
  os::fake::FakeClipboard clipboard{clock};
  os::fake::FakeKeyboard keyboard;
  clipboard.put({{13, "", os::fake::unicode_text(u"user's")}}, 100);
  ReadFixture f;
  // These three are filled in while the read is still going on, since afterwards nobody could tell
  // what came before the late copy.
  std::chrono::milliseconds answered{0};
  std::vector<std::string> said_by_then;
  bool read_lock_free = false;
  keyboard.on_send = [&](const std::vector<os::KeyStroke>&) {
    // 650 ms lies well past the moment of the answer, which is checked below to come before 420
    // ms.
    clock.at(650ms, [&] {
      said_by_then = f.shell.activity();
      // Another thread has to try the lock, because a thread that already holds a mutex cannot
      // learn from its own try_lock whether others could get it. The lock is given back at once,
      // and get() waits for the result before the late copy lands.
      read_lock_free = std::async(std::launch::async, [] {
                         if (!selection::read_lock().try_lock()) return false;
                         selection::read_lock().unlock();
                         return true;
                       }).get();
      clipboard.put({{13, "", os::fake::unicode_text(u"too late")}}, 777);
    });
  };
  ReadFlow flow = f.flow();
  flow.read_selection = [&]() -> std::variant<selection::Selection, selection::CaptureProblem> {
    auto early = selection::copy_fallback_early({clipboard, keyboard, clock, nullptr}, {777, false});
    answered = clock.elapsed();
    auto& copy = std::get<selection::EarlyCopy>(early);
    // No copy came, yet an EarlyCopy is returned. Its text is blank, which the flow answers like
    // an empty selection, while `end` still carries the guard.
    selection::Selection read = a_selection(std::move(copy.text));
    read.copy_end = std::move(copy.end);
    return read;
  };
  read_thread(flow, true);
  // The deadline of 400 ms plus 20 ms of slack.
  EXPECT_LT(answered, 400ms + 20ms);
  const std::vector<std::string> nothing = {"Select some text first, then press Ctrl+Alt+S."};
  EXPECT_EQ(said_by_then, nothing);  // said before the late copy landed
  EXPECT_TRUE(read_lock_free);
  // Still the one line: the late copy neither opens the player nor adds a message.
  EXPECT_EQ(f.shell.activity(), nothing);
  EXPECT_TRUE(f.shows.empty());
  EXPECT_GE(clock.elapsed(), 650ms);  // the guard was still standing then
  ASSERT_FALSE(clipboard.contents.empty());
  EXPECT_EQ(clipboard.contents[0].data, os::fake::unicode_text(u"user's"));
}

// Eight threads read at once. `inside` counts those within the read and `most` keeps the highest
// count seen, which stays 1 only if reads take turns.
TEST(ReadFlow, ReadsNeverOverlap) {
  ReadFixture f;
  f.answer = a_selection("text");
  std::atomic<int> inside{0}, most{0};
  ReadFlow flow = f.flow();
  flow.read_selection = [&]() -> std::variant<selection::Selection, selection::CaptureProblem> {
    int now = ++inside;
    most = std::max(most.load(), now);
    // Staying inside for a while gives the other threads time to come in, so that a missing lock
    // would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside;
    return selection::CaptureProblem::Nothing;
  };
  std::vector<std::thread> threads;
  // false skips the check of excluded programs, so it cannot keep a thread from reaching the read.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { read_thread(flow, false); });
  // `most` is final, and `flow` may go away, only after the last thread has ended.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace corvanth
