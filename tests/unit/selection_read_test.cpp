#include <gtest/gtest.h>

#include "fakes/fake_clipboard.h"
#include "fakes/fake_desktop.h"
#include "private_window/rules.h"
#include "selection/copy_rules.h"
#include "selection/selection.h"

namespace corvanth::selection {
namespace {

using namespace std::chrono_literals;

// Answers as scripted and records which ways were asked, in order.
struct ScriptedReaders : SelectionReaders {
  std::vector<std::string> asked;
  ReadAnswer uia = ReadAnswer::not_found();
  ReadAnswer uia_retry = ReadAnswer::not_found();
  ReadAnswer edit = ReadAnswer::not_found();
  bool retry_class = false;
  PageVerdict page;
  std::optional<BrowserFamily> browser;
  ExtensionStatus status;
  std::optional<bool> password_manager;  // none: the real rule over the window's names
  ReadAnswer primary = ReadAnswer::not_found();

  ReadAnswer uia_selected_text() override { return asked.push_back("uia"), uia; }
  ReadAnswer uia_selected_text_retry(const ReadAnswer&) override { return asked.push_back("uia retry"), uia_retry; }
  bool needs_uia_retry(std::string_view) override { return retry_class; }
  std::string normalize_newlines(std::string_view text) override {
    asked.push_back("normalize");
    return "normalized:" + std::string(text);
  }
  ReadAnswer edit_control_selection(os::WindowHandle) override { return asked.push_back("edit"), edit; }
  PageVerdict extension_handles_page(std::string_view, os::WindowHandle) override {
    return asked.push_back("page"), page;
  }
  std::optional<BrowserFamily> browser_family(std::string_view) override { return browser; }
  ExtensionStatus extension_status() override { return status; }
  bool is_password_manager(const ForegroundWindow& window) override {
    if (password_manager) return *password_manager;
    std::vector<ProgramNames> owners;
    for (const auto& owner : window.owners)
      owners.push_back({owner.app, owner.instance_name, owner.class_name, owner.title, owner.script});
    return is_password_manager_window(
        {window.app, window.instance_name, window.class_name, window.title, window.script}, owners);
  }
  bool is_private = false;
  bool private_window(std::string_view, os::WindowHandle) override { return is_private; }
  ReadAnswer primary_selection(os::WindowHandle window, bool shortcut) override {
    asked.push_back(std::string(shortcut ? "primary by shortcut" : "primary by gesture") +
                    (window == 0x100 ? "" : " of another window"));
    return primary;
  }
};

struct Fixture {
  os::fake::FakeClock clock;
  os::fake::FakeClipboard clipboard{clock};
  os::fake::FakeKeyboard keyboard;
  os::fake::FakeDesktop desktop;
  ScriptedReaders readers;
  std::string copies_as = "copied";

  Fixture() {
    desktop.facts = {"winword", "  Report.docx - Word  ", "OpusApp", 0x100, 0x101, false, false};
    desktop.processes[0x100] = 555;
    clipboard.put({{13, "", os::fake::unicode_text(u"user")}});
    keyboard.on_send = [this](const std::vector<os::KeyStroke>&) {
      clock.at(5ms, [this] { clipboard.put({{13, "", os::fake::unicode_text(std::u16string(copies_as.begin(), copies_as.end()))}}, 555); });
    };
  }
  std::variant<Selection, CaptureProblem> read(bool gesture, bool explicit_read, bool space = false) {
    forget_repeated_copy();
    return read_selection({desktop, clipboard, keyboard, clock, readers, nullptr}, gesture, explicit_read, space);
  }
  bool copied() const { return !keyboard.batches.empty(); }
};

TEST(ReadSelection, PlainClickTouchesNothing) {
  Fixture f;
  auto r = f.read(false, false);
  const auto& s = std::get<Selection>(r);
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(s.editable, YesNo::Unknown);
  EXPECT_FALSE(s.gesture);
  EXPECT_TRUE(f.readers.asked.empty());
  EXPECT_TRUE(f.clipboard.calls.empty() && !f.copied());
}

TEST(ReadSelection, FillsTheFactsOfTheForegroundWindow) {
  Fixture f;
  f.desktop.facts.quiet = true;
  f.readers.uia = ReadAnswer::found("text", YesNo::Yes);
  const auto s = std::get<Selection>(f.read(true, true));
  EXPECT_EQ(s.text, "normalized:text");
  EXPECT_EQ(s.editable, YesNo::Yes);
  EXPECT_EQ(s.app, "winword");
  EXPECT_EQ(s.title, "Report.docx - Word");
  EXPECT_EQ(s.window, 0x100u);
  EXPECT_EQ(s.focus, 0x101u);
  EXPECT_EQ(s.cursor, (os::Point{10, 20}));
  EXPECT_TRUE(s.quiet);
  EXPECT_TRUE(s.gesture);
  EXPECT_EQ(s.page_works, YesNo::Unknown);  // a read by shortcut never asks the page
}

TEST(ReadSelection, PasswordManagersNeverReachAnyWay) {
  Fixture f;
  f.readers.password_manager = true;
  EXPECT_EQ(std::get<CaptureProblem>(f.read(true, true)), CaptureProblem::Nothing);
  EXPECT_EQ(std::get<Selection>(f.read(true, false)).text, "");
  EXPECT_EQ(f.readers.asked, std::vector<std::string>{"page"});  // only the gesture's page check
  EXPECT_FALSE(f.copied());
  EXPECT_TRUE(f.clipboard.calls.empty());
}

// A drag over one of our own windows (the snip overlay, the card) reads
// nothing of it, by no way at all: the pill's verdict drops it by its name.
// (A read asked for explicitly still reads the tree there; see below.)
TEST(ReadSelection, OwnWindowIsNeverRead) {
  Fixture f;
  f.desktop.facts.app = "corvanth";
  f.readers.uia = ReadAnswer::found("card text", YesNo::No);
  f.readers.primary = ReadAnswer::found("card text", YesNo::No);
  const auto dragged = std::get<Selection>(f.read(true, false));
  EXPECT_EQ(dragged.text, "");
  EXPECT_EQ(dragged.app, "corvanth");
  EXPECT_EQ(f.readers.asked, std::vector<std::string>{"page"});  // only the gesture's page check, a browser's alone
  EXPECT_FALSE(f.copied());
  EXPECT_TRUE(f.clipboard.calls.empty());
}

// A password manager known by any of its window's names, where its process
// says nothing (a runtime) or another name: nothing read by shortcut, and a
// mouse selection gives the empty text marked as a password manager's (the
// pill's verdict says so).
TEST(ReadSelection, PasswordManagerKnownByAnyOfItsNames) {
  struct Case {
    const char* app;
    const char* instance;
    const char* window_class;
    const char* title;
  };
  const Case cases[] = {
      {"mono-sgen", "keepass2", "KeePass2", "vault.kdbx - KeePass"},
      {"secrets", "secrets", "secrets", "Secrets"},          // GNOME Secrets (python; its class names it)
      {"python3", "org.gnome.World.Secrets", "", "Secrets"},  // a packaging that names it by its id
      {"AppRun", "", "", "vault.kdbx [Locked] - KeePassXC"},  // an image of unknown name: the title
  };
  for (const auto& c : cases) {
    Fixture f;
    f.desktop.facts.app = c.app;
    f.desktop.facts.instance_name = c.instance;
    f.desktop.facts.class_name = c.window_class;
    f.desktop.facts.title = c.title;
    f.readers.primary = ReadAnswer::found("hunter2", YesNo::Unknown);
    EXPECT_EQ(std::get<CaptureProblem>(f.read(true, true)), CaptureProblem::Nothing) << c.app;
    const auto dragged = std::get<Selection>(f.read(true, false));
    EXPECT_EQ(dragged.text, "") << c.app;
    EXPECT_TRUE(dragged.password_manager) << c.app;
    EXPECT_FALSE(f.copied()) << c.app;
    EXPECT_EQ(f.readers.asked, std::vector<std::string>{"page"}) << c.app;  // only the gesture's page check
  }
  Fixture plain;
  plain.readers.uia = ReadAnswer::found("words", YesNo::Yes);
  EXPECT_FALSE(std::get<Selection>(plain.read(true, false)).password_manager);
}

// Which ways are asked, and what comes of it, for each combination of answers.
TEST(ReadSelection, DecisionOrder) {
  struct Case {
    const char* what;
    ReadAnswer uia, edit, retry;
    bool retry_class;
    ReadAnswer primary;
    bool explicit_read;
    std::vector<std::string> asked;
    std::variant<std::string, CaptureProblem> result;
    bool copied;
  };
  const auto F = [](const char* t, YesNo e = YesNo::Yes) { return ReadAnswer::found(t, e); };
  const auto NF = ReadAnswer::not_found();
  const auto NFP = ReadAnswer::not_found_not_password();  // the tree said: no password field
  const auto S = ReadAnswer::stop();
  const Case cases[] = {
      {"uia finds", F("u"), NF, NF, false, NF, true, {"uia", "normalize"}, "normalized:u", false},
      {"uia finds empty text: no copy even by shortcut", F(""), NF, NF, false, NF, true, {"uia", "normalize"},
       "normalized:", false},
      {"uia password field", S, NF, NF, false, F("p"), true, {"uia"}, CaptureProblem::Nothing, false},
      {"edit control text kept as is", NF, F("a\r\nb"), NF, true, NF, true, {"uia", "edit"}, "a\r\nb", false},
      {"edit control password", NF, S, NF, false, F("p"), true, {"uia", "edit"}, CaptureProblem::Nothing, false},
      {"retry finds", NF, NF, F("r"), true, NF, true, {"uia", "edit", "uia retry", "normalize"}, "normalized:r",
       false},
      {"retry says password", NF, NF, S, true, F("p"), true, {"uia", "edit", "uia retry"}, CaptureProblem::Nothing,
       false},
      {"fresh PRIMARY by shortcut: its text as it is, no copy", NFP, NF, NFP, false, F("p\r\n"), true,
       {"uia", "edit", "primary by shortcut"}, "p\r\n", false},
      {"fresh PRIMARY after a gesture", NFP, NF, NFP, false, F("g"), false,
       {"page", "uia", "edit", "primary by gesture"}, "g", false},
      {"the retry's word on the password decides", NFP, NF, NF, true, F("p"), true, {"uia", "edit", "uia retry"},
       "copied", true},
      {"tree silent: PRIMARY never asked, copy by shortcut", NF, NF, NF, false, F("p"), true, {"uia", "edit"},
       "copied", true},
      {"nothing quiet: copy by shortcut", NFP, NF, NFP, false, NF, true, {"uia", "edit", "primary by shortcut"},
       "copied", true},
      {"nothing quiet after a gesture in Word: empty, no copy", NFP, NF, NFP, false, NF, false,
       {"page", "uia", "edit", "primary by gesture"}, "", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.readers.uia = c.uia;
    f.readers.edit = c.edit;
    f.readers.uia_retry = c.retry;
    f.readers.retry_class = c.retry_class;
    f.readers.primary = c.primary;
    auto r = f.read(true, c.explicit_read);
    EXPECT_EQ(f.readers.asked, c.asked) << c.what;
    EXPECT_EQ(f.copied(), c.copied) << c.what;
    if (auto* problem = std::get_if<CaptureProblem>(&c.result)) {
      ASSERT_TRUE(std::holds_alternative<CaptureProblem>(r)) << c.what;
      EXPECT_EQ(std::get<CaptureProblem>(r), *problem) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<Selection>(r)) << c.what;
      EXPECT_EQ(std::get<Selection>(r).text, std::get<std::string>(c.result)) << c.what;
    }
  }
}

TEST(ReadSelection, ConsoleNeverGetsACopyKey) {
  Fixture f;
  f.desktop.facts.console = true;
  f.desktop.facts.app = "acrobat";  // even where gestures copy
  for (bool explicit_read : {true, false}) {
    const auto s = std::get<Selection>(f.read(true, explicit_read));
    EXPECT_EQ(s.text, "");
  }
  EXPECT_FALSE(f.copied());
  EXPECT_TRUE(f.clipboard.calls.empty());
  // A terminal's fresh PRIMARY is its selection.
  f.readers.primary = ReadAnswer::found("$ ls", YesNo::Unknown);
  EXPECT_EQ(std::get<Selection>(f.read(true, true)).text, "$ ls");
  EXPECT_FALSE(f.copied());
}

// A terminal that no list names is known by what the tree says its focused
// element is, on the first answer or the retry: never a copy key, and its
// PRIMARY is trusted as a terminal's.
TEST(ReadSelection, TheTreesTerminalGetsNoCopyKey) {
  auto terminal = ReadAnswer::not_found_not_password();
  terminal.terminal = true;
  for (bool on_retry : {false, true}) {
    Fixture f;
    f.desktop.facts.app = "myterm";
    f.readers.retry_class = true;
    f.readers.uia = on_retry ? ReadAnswer::not_found() : terminal;
    f.readers.uia_retry = on_retry ? terminal : ReadAnswer::not_found();
    EXPECT_EQ(std::get<Selection>(f.read(true, true)).text, "") << on_retry;
    EXPECT_FALSE(f.copied()) << on_retry;
    f.readers.primary = ReadAnswer::found("$ ls", YesNo::Unknown);
    EXPECT_EQ(std::get<Selection>(f.read(true, true)).text, "$ ls") << on_retry;
  }
}

// Bullets alone on PRIMARY, where the tree did not speak, are a hidden
// field's mask (GTK and Swing put them there): no pill after a gesture,
// "nothing selected" for the shortcut. Anywhere else the text found is
// read: the tree's word that the focus is no password field, a terminal, an
// edit control, a copy; and text that merely holds such marks stands.
TEST(ReadSelection, AMaskOnPrimaryTheTreeDidNotSpeakForIsNothing) {
  enum class Way { Tree, Edit, Primary, PrimaryToldNotPassword, Copy };
  struct Case {
    Way way;
    const char* app;
    bool console;
    const char* text;
    bool nothing;
  };
  const Case cases[] = {
      {Way::Primary, "java", false, "\u2022\u2022\u2022\u2022\u2022\u2022", true},  // Swing's bullets
      {Way::Primary, "java", false, "********", true},
      {Way::Primary, "mousepad", false, " \u25CF\u25CF\u25CF ", true},  // GTK's, trimmed
      {Way::PrimaryToldNotPassword, "mousepad", false, "\u25CF\u25CF\u25CF", false},
      {Way::Primary, "xterm", true, "****", false},  // a Markdown rule in a terminal
      {Way::Tree, "mousepad", false, "\u2022\u2022\u2022", false},  // an ordinary text view's selection
      {Way::Edit, "winword", false, "\u2022\u2022\u2022", false},
      {Way::Copy, "wish8.6", false, "*******************", false},
      {Way::Primary, "java", false, "** bold **", false},
      {Way::Primary, "java", false, "*\u2022", false},  // two marks: not one field's mask
      {Way::Copy, "wish8.6", false, "hunter2*", false},
  };
  for (const auto& c : cases) {
    for (const bool explicit_read : {true, false}) {
      Fixture f;
      f.desktop.facts.app = c.app;
      f.desktop.facts.console = c.console;
      switch (c.way) {
        case Way::Tree: f.readers.uia = ReadAnswer::found(c.text, YesNo::Unknown); break;
        case Way::Edit: f.readers.edit = ReadAnswer::found(c.text, YesNo::Unknown); break;
        case Way::Primary:
          f.readers.primary = ReadAnswer::found(c.text, YesNo::Unknown);
          // A shortcut trusts PRIMARY only where the tree spoke for the field.
          if (explicit_read && !c.console) f.readers.uia = ReadAnswer::not_found_not_password();
          break;
        case Way::PrimaryToldNotPassword:
          f.readers.uia = ReadAnswer::not_found_not_password();
          f.readers.primary = ReadAnswer::found(c.text, YesNo::Unknown);
          break;
        case Way::Copy: f.copies_as = c.text; break;
      }
      // A gesture copies only where the copy rules let it: the copy's case
      // is the shortcut's.
      if (c.way == Way::Copy && !explicit_read) continue;
      const auto read = f.read(true, explicit_read);
      // The shortcut's PRIMARY outside a terminal is one the tree spoke for.
      const bool tree_spoke = c.way == Way::Primary && explicit_read && !c.console;
      if (c.nothing && !tree_spoke) {
        ASSERT_TRUE(std::holds_alternative<CaptureProblem>(read)) << c.text;
        EXPECT_EQ(std::get<CaptureProblem>(read), CaptureProblem::Nothing) << c.text;
      } else {
        ASSERT_TRUE(std::holds_alternative<Selection>(read)) << c.text;
        // The tree's text goes through the line-end normalising (the fake marks it).
        EXPECT_EQ(std::get<Selection>(read).text, (c.way == Way::Tree ? "normalized:" : "") + std::string(c.text));
      }
      EXPECT_EQ(f.copied(), c.way == Way::Copy) << c.text;
    }
  }
}

// No U+0000 reaches the text, whichever way it came: a word processor ends
// each text it gives with one, on PRIMARY and in its copy alike.
TEST(ReadSelection, NoNulReachesTheText) {
  using namespace std::string_literals;
  enum class Way { Tree, Primary, Copy };
  const struct {
    Way way;
    std::string text;
    std::string read;
  } cases[] = {
      {Way::Tree, "words\0"s, "normalized:words"},
      {Way::Primary, "words\0"s, "words"},
      {Way::Primary, "\0w\0o\0rds\0\0"s, "words"},
      {Way::Copy, "copied words\0"s, "copied words"},
      {Way::Copy, "*****\0"s, "*****"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.desktop.facts.app = "writer";
    switch (c.way) {
      case Way::Tree: f.readers.uia = ReadAnswer::found(c.text, YesNo::Unknown); break;
      case Way::Primary:
        f.readers.uia = ReadAnswer::not_found_not_password();  // PRIMARY trusted
        f.readers.primary = ReadAnswer::found(c.text, YesNo::Unknown);
        break;
      case Way::Copy: f.copies_as = c.text; break;
    }
    const auto read = f.read(true, true);
    if (c.read.empty()) {
      EXPECT_EQ(std::get<CaptureProblem>(read), CaptureProblem::Nothing);
    } else {
      ASSERT_TRUE(std::holds_alternative<Selection>(read)) << c.read;
      EXPECT_EQ(std::get<Selection>(read).text, c.read);
    }
  }
}

// A password manager's dialog that names nothing of its own (a toolkit's
// generic class, a title about a login) is the manager's by the window
// that owns it, or by the script its interpreter runs: never read, never
// copied, no pill.
TEST(ReadSelection, APasswordManagersDialogIsTheManagers) {
  const struct {
    std::vector<os::OwnerNames> owners;
    const char* script;
    bool manager;
  } cases[] = {
      {{{"", "gorilla", "Password-gorilla", "Password Gorilla"}}, "", true},
      {{}, "/usr/share/password-gorilla/gorilla.tcl", true},  // its interpreter's script
      {{{"", "gorilla", "Notes", "Notes"}}, "/usr/share/notes/notes.tcl", false},
  };
  for (const auto& [owners, script, manager] : cases) {
    Fixture f;
    f.desktop.facts.app = "wish8.6";
    f.desktop.facts.class_name = "Toplevel";
    f.desktop.facts.title = "Edit Login";
    f.desktop.facts.owners = owners;
    f.desktop.facts.script = script;
    f.readers.primary = ReadAnswer::found("hunter22secret", YesNo::Unknown);
    const auto shortcut = f.read(true, true);
    const auto gesture = f.read(true, false);
    if (manager) {
      EXPECT_EQ(std::get<CaptureProblem>(shortcut), CaptureProblem::Nothing);
      EXPECT_TRUE(std::get<Selection>(gesture).password_manager);
      EXPECT_EQ(std::get<Selection>(gesture).text, "");
      EXPECT_FALSE(f.copied());
    } else {
      // The tree does not know it: the shortcut copies, a gesture reads PRIMARY.
      EXPECT_EQ(std::get<Selection>(shortcut).text, "copied");
      EXPECT_TRUE(f.copied());
      EXPECT_EQ(std::get<Selection>(gesture).text, "hunter22secret");
      EXPECT_FALSE(std::get<Selection>(gesture).password_manager);
    }
  }
}

// An empty answer is the tree's word that nothing is selected, except in a
// browser whose tree said nothing at first: that is its page's tree being
// built, and the read goes on as if it had said nothing.
TEST(ReadSelection, ABrowsersFirstEmptyAnswerIsNotItsWord) {
  struct Case {
    const char* app;
    bool first_silent;
    const char* text;
  };
  const Case cases[] = {
      {"firefox-esr", true, "copied"},
      {"firefox-esr", false, "normalized:"},
      {"winword", true, "normalized:"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.desktop.facts.app = c.app;
    f.readers.retry_class = true;
    f.readers.uia = c.first_silent ? ReadAnswer::not_found() : ReadAnswer::found("", YesNo::Yes);
    f.readers.uia_retry = ReadAnswer::found("", YesNo::Yes);
    const auto r = f.read(true, true);
    ASSERT_TRUE(std::holds_alternative<Selection>(r)) << c.app;
    EXPECT_EQ(std::get<Selection>(r).text, c.text) << c.app << " " << c.first_silent;
  }
}

// PRIMARY is trusted where no password can be on it, and the copy key is
// pressed only where Ctrl+C copies: by the kind of the foreground program,
// with the tree silent (a fresh PRIMARY waiting) and then with the tree's
// word that the focus is no password field; and what a mouse selection gives
// with the tree silent.
TEST(ReadSelection, PrimaryTrustAndCopyKeysByProgram) {
  struct Case {
    const char* app;
    const char* window_class;
    bool console;
    const char* silent;  // what a read by shortcut gives with the tree silent
    bool silent_copies;
    const char* told;    // ... and with the tree's word on the focus
    const char* dragged;  // what a mouse gesture gives with the tree silent
  };
  const Case cases[] = {
      {"xterm", "XTerm", true, "primary", false, "primary", "primary"},
      {"emacs", "Emacs", false, "primary", false, "primary", "primary"},
      {"emacs-gtk", "Emacs", false, "primary", false, "primary", "primary"},
      {"chromium", "Chromium", false, "copied", true, "primary", ""},
      {"firefox-esr", "firefox-esr", false, "copied", true, "primary", ""},
      {"code", "Code", false, "copied", true, "primary", ""},
      {"java", "sun-awt-X11-XFramePeer", false, "copied", true, "primary", "primary"},
      {"mousepad", "Mousepad", false, "copied", true, "primary", "primary"},
      {"corvanth", "Corvanth", false, "", false, "", ""},
  };
  for (const auto& c : cases) {
    for (bool told : {false, true}) {
      Fixture f;
      f.desktop.facts.app = c.app;
      f.desktop.facts.class_name = c.window_class;
      f.desktop.facts.console = c.console;
      f.readers.uia = told ? ReadAnswer::not_found_not_password() : ReadAnswer::not_found();
      f.readers.uia_retry = f.readers.uia;
      f.readers.primary = ReadAnswer::found("primary", YesNo::Unknown);
      const auto read = f.read(true, true);
      ASSERT_TRUE(std::holds_alternative<Selection>(read)) << c.app;
      EXPECT_EQ(std::get<Selection>(read).text, told ? c.told : c.silent) << c.app << (told ? " told" : " silent");
      EXPECT_EQ(f.copied(), !told && c.silent_copies) << c.app;
      // With PRIMARY stale too, only the copy path is left.
      f.readers.primary = ReadAnswer::not_found();
      f.keyboard.batches.clear();
      const auto stale = f.read(true, true);
      const bool copies = c.silent_copies;
      EXPECT_EQ(f.copied(), copies) << c.app << " stale";
      if (!copies) {
        EXPECT_EQ(std::get<Selection>(stale).text, "") << c.app;
      }
    }
    Fixture f;
    f.desktop.facts.app = c.app;
    f.desktop.facts.class_name = c.window_class;
    f.desktop.facts.console = c.console;
    f.readers.primary = ReadAnswer::found("primary", YesNo::Unknown);
    const auto dragged = f.read(true, false);
    ASSERT_TRUE(std::holds_alternative<Selection>(dragged)) << c.app;
    EXPECT_EQ(std::get<Selection>(dragged).text, c.dragged) << c.app << " dragged";
    EXPECT_FALSE(f.copied()) << c.app << " dragged";
  }
}

// A tree answer whose offsets the backend had to put right is checked
// against the window's fresh PRIMARY where PRIMARY is trusted: PRIMARY wins
// when they disagree (white space aside); a sure answer never asks.
TEST(ReadSelection, AnUnsureTreeAnswerIsCheckedAgainstPrimary) {
  struct Case {
    const char* app;
    bool unsure;
    ReadAnswer primary;
    const char* text;
    bool primary_asked;
  };
  const ReadAnswer emoji = ReadAnswer::found("Emoji \xF0\x9F\x98\x80 Arabic", YesNo::Unknown);
  const Case cases[] = {
      {"chromium", true, emoji, "Emoji \xF0\x9F\x98\x80 Arabic", true},
      {"chromium", true, ReadAnswer::found("Emoji \xF0\x9F\x98\x80\nAra", YesNo::Unknown), "normalized:Emoji \xF0\x9F\x98\x80 Ara", true},
      {"chromium", true, ReadAnswer::not_found(), "normalized:Emoji \xF0\x9F\x98\x80 Ara", true},
      {"chromium", false, emoji, "normalized:Emoji \xF0\x9F\x98\x80 Ara", false},
      {"corvanth", true, emoji, "normalized:Emoji \xF0\x9F\x98\x80 Ara", false},  // PRIMARY never trusted there
  };
  for (const auto& c : cases) {
    Fixture f;
    f.desktop.facts.app = c.app;
    f.readers.uia = ReadAnswer::found("Emoji \xF0\x9F\x98\x80 Ara", YesNo::Yes);
    f.readers.uia.unsure = c.unsure;
    f.readers.primary = c.primary;
    const auto read = f.read(false, true);
    ASSERT_TRUE(std::holds_alternative<Selection>(read)) << c.app;
    EXPECT_EQ(std::get<Selection>(read).text, c.text) << c.app << " " << c.unsure;
    EXPECT_EQ(std::get<Selection>(read).editable, YesNo::Yes) << c.app;
    const bool asked = std::find(f.readers.asked.begin(), f.readers.asked.end(), "primary by shortcut") !=
                       f.readers.asked.end();
    EXPECT_EQ(asked, c.primary_asked) << c.app << " " << c.unsure;
  }
}

// A private browser window whose quiet reads gave nothing is never copied
// from; an ordinary one is.
TEST(ReadSelection, PrivateWindowsAreNeverCopiedFrom) {
  Fixture f;
  f.desktop.facts.app = "firefox-esr";
  f.readers.is_private = true;
  EXPECT_EQ(std::get<CaptureProblem>(f.read(true, true)), CaptureProblem::Private);
  EXPECT_FALSE(f.copied());
  EXPECT_TRUE(f.clipboard.calls.empty());
  // Its tree's answer is read as anywhere.
  f.readers.uia = ReadAnswer::found("quiet", YesNo::No);
  EXPECT_EQ(std::get<Selection>(f.read(true, true)).text, "normalized:quiet");
  f.readers.uia = ReadAnswer::not_found();
  f.readers.is_private = false;
  EXPECT_EQ(std::get<Selection>(f.read(true, true)).text, "copied");
  EXPECT_NE(capture_problem_text(CaptureProblem::Private, "Ctrl+Alt+S").find("private window"), std::string::npos);
}

TEST(ReadSelection, CopiedTextIsCleanedForExcelAndHasUnknownEditability) {
  Fixture f;
  f.desktop.facts.app = "EXCEL";
  f.copies_as = "a\tb\r\n";
  const auto s = std::get<Selection>(f.read(true, true));
  EXPECT_EQ(s.text, "a\tb");
  EXPECT_EQ(s.editable, YesNo::Unknown);
  // The copy names the foreground process, so its late writes can be undone.
  ASSERT_EQ(f.clipboard.kept_for.size(), 1u);
  EXPECT_EQ(f.clipboard.kept_for[0].process, 555u);
}

TEST(ReadSelection, CopyProblemIsTheAnswer) {
  Fixture f;
  f.clipboard.put({{0xC001, "Huge", "", std::size_t{200} * 1024 * 1024}});
  EXPECT_EQ(std::get<CaptureProblem>(f.read(true, true)), CaptureProblem::TooBig);
}

TEST(ReadSelection, NoPointerIsNothingEvenWithText) {
  Fixture f;
  f.readers.uia = ReadAnswer::found("t", YesNo::Yes);
  f.desktop.pointer.reset();
  EXPECT_EQ(std::get<CaptureProblem>(f.read(true, true)), CaptureProblem::Nothing);
}

TEST(ReadSelection, ExtensionPagesAreLeftToTheExtensionOnGesturesOnly) {
  struct Case {
    YesNo works, is_private;
    std::array<bool, 6> flags;
    bool extensions;
  };
  const Case cases[] = {
      {YesNo::Yes, YesNo::No, {true, false, false, false, false, false}, true},
      {YesNo::Unknown, YesNo::Unknown, {true, false, false, false, false, false}, true},
      {YesNo::No, YesNo::No, {true, false, false, false, false, false}, false},   // the page does not work with it
      {YesNo::Yes, YesNo::Yes, {true, false, false, false, false, false}, false},   // private, not allowed there
      {YesNo::Yes, YesNo::Yes, {true, true, false, false, false, false}, true},     // private and allowed
      {YesNo::Yes, YesNo::No, {false, false, true, true, true, true}, false},      // active only in other browsers
  };
  for (const auto& c : cases) {
    Fixture f;
    f.desktop.facts.app = "chrome";
    f.readers.browser = BrowserFamily::Chrome;
    f.readers.page = {c.works, c.is_private};
    f.readers.status.flags = c.flags;
    f.readers.uia = ReadAnswer::found("page text", YesNo::No);
    const auto s = std::get<Selection>(f.read(true, false));
    EXPECT_EQ(s.text.empty(), c.extensions) << int(c.works) << int(c.is_private);
    EXPECT_EQ(s.page_works, c.works);
    EXPECT_EQ(s.page_private, c.is_private);
    // By shortcut the page is read normally.
    EXPECT_EQ(std::get<Selection>(f.read(true, true)).text, "normalized:page text");
  }
}

TEST(ReadSelection, GestureCopyRules) {
  {
    Fixture f;  // Acrobat copies on a gesture, and a repeat in the same window is dropped
    f.desktop.facts.app = "AcroRd32";
    f.copies_as = "para";
    EXPECT_EQ(std::get<Selection>(f.read(true, false)).text, "para");
    EXPECT_EQ(std::get<Selection>(read_selection({f.desktop, f.clipboard, f.keyboard, f.clock, f.readers, nullptr},
                                                 true, false, false))
                  .text,
              "");
    // A plain click in between forgets it (f.read forgets first).
    EXPECT_EQ(std::get<Selection>(f.read(true, false)).text, "para");
    EXPECT_EQ(std::get<Selection>(f.read(true, false, true)).text, "");  // Space held: the hand tool
  }
  {
    Fixture f;
    f.desktop.facts.app = "POWERPNT";
    EXPECT_EQ(std::get<Selection>(f.read(true, false)).text, "");
    EXPECT_FALSE(f.copied());
    f.desktop.caret = 2;
    EXPECT_EQ(std::get<Selection>(f.read(true, false)).text, "copied");
  }
}

TEST(IsRepeatedCopy, OneSlotForAcrobatOnly) {
  forget_repeated_copy();
  ForegroundWindow acrobat{"Acrobat", "", "", 1};
  ForegroundWindow other_window{"acrobat", "", "", 2};
  ForegroundWindow word{"winword", "", "", 1};
  EXPECT_FALSE(is_repeated_copy(acrobat, "x"));
  EXPECT_TRUE(is_repeated_copy(acrobat, "x"));
  EXPECT_FALSE(is_repeated_copy(word, "x"));    // no answer for other programs...
  EXPECT_TRUE(is_repeated_copy(acrobat, "x"));  // ...and the slot is left alone
  EXPECT_FALSE(is_repeated_copy(other_window, "x"));
  EXPECT_FALSE(is_repeated_copy(acrobat, "x"));  // the other window took the slot
  EXPECT_FALSE(is_repeated_copy(acrobat, "x "));
  forget_repeated_copy();
}

TEST(CopyRuleForApp, WholeNameAnyCase) {
  EXPECT_EQ(copy_rule_for_app("Acrobat"), CopyRule::Acrobat);
  EXPECT_EQ(copy_rule_for_app("ACRORD32"), CopyRule::Acrobat);
  EXPECT_EQ(copy_rule_for_app("powerpnt"), CopyRule::PowerPoint);
  EXPECT_EQ(copy_rule_for_app("acrobat.exe"), CopyRule::Other);
  EXPECT_EQ(copy_rule_for_app(""), CopyRule::Other);
}

TEST(ShortTitle, TrimsThenKeeps300ScalarValues) {
  EXPECT_EQ(short_title("  \t title \u00a0\n"), "title");
  EXPECT_EQ(short_title("   "), "");
  const std::string e_acute = "\xC3\xA9";
  std::string long_title;
  for (int i = 0; i < 301; ++i) long_title += e_acute;
  std::string kept;
  for (int i = 0; i < 300; ++i) kept += e_acute;
  EXPECT_EQ(short_title(" " + long_title), kept);
}

TEST(CaptureProblemText, NamesTheKeys) {
  EXPECT_EQ(capture_problem_text(CaptureProblem::Nothing, "Ctrl+Alt+S"), "Select some text first, then press Ctrl+Alt+S.");
  EXPECT_NE(capture_problem_text(CaptureProblem::TooBig, "K").find("more than 128 MB"), std::string::npos);
  EXPECT_EQ(capture_problem_text(CaptureProblem::TooBig, "K").find("K"), std::string::npos);
  const std::string slow = capture_problem_text(CaptureProblem::TooSlow, "Ctrl+Alt+S");
  EXPECT_NE(slow.find("Press Ctrl+Alt+S again: it's usually quicker the second time."), std::string::npos);
}

}  // namespace
}  // namespace corvanth::selection
