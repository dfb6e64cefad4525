// The live shortcuts on the fake hotkey service: registration and what
// another program holds, and the shortcut commands through the dispatch,
// well-formed and hostile.
#include "live_shortcuts/live_shortcuts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "bridge/request.h"
#include "dispatch/dispatcher.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/keyboard_layout.h"
#include "recording_reply.h"
#include "recording_shell.h"
#include "settings_scratch_folder.h"
#include "updates/updates.h"

namespace corvanth::os {
// Chords print as their parts in failure messages.
void PrintTo(const Chord& chord, std::ostream* out) {
  *out << (chord.ctrl ? "Ctrl+" : "") << (chord.alt ? "Alt+" : "") << (chord.shift ? "Shift+" : "") << "vk"
       << chord.key;
}
}  // namespace corvanth::os

namespace corvanth {
namespace {

using os::Chord;
using Registrations = std::map<std::string, Chord, std::less<>>;

// The text must be one that parse_shortcut accepts, since value() is taken without a check.
// Parsing is looser than the rules for recording: Ctrl+C parses here although it breaks one of
// them.
Shortcut shortcut(std::string_view text) { return parse_shortcut(text).value(); }
// Expected chords go through the program's own hotkey_chord, so comparisons with them can't show a
// wrong conversion. The literal Chord values in TrayLabelsAndShortcutTexts and the HotkeyChord
// test pin that conversion.
Chord chord(std::string_view text) { return hotkey_chord(shortcut(text)); }

Saved saved(std::string_view read, std::string_view ask, std::string_view grab, std::set<std::string> kept = {}) {
  return Saved{shortcut(read), shortcut(ask), shortcut(grab), std::move(kept)};
}

// The names are those the three are registered under. Tests compare this map with everything the
// fake service has, so a leftover registration fails them just as a missing one does.
Registrations registrations_of(const Saved& s) {
  return {{"read", hotkey_chord(s.read)}, {"ask", hotkey_chord(s.ask)}, {"grab", hotkey_chord(s.grab)}};
}

// A recorded key press as the page sends it.
Json press(std::uint32_t key_code, bool ctrl, bool alt, bool shift = false, std::string code = "") {
  // With code left empty the key is told by keyCode alone, such as 'S', which is 83. A test that
  // passes 0 and a code such as "F9" takes the other way in.
  return {{"code", code}, {"keyCode", key_code}, {"ctrl", ctrl}, {"alt", alt}, {"shift", shift}, {"meta", false}};
}

// A layout on which Ctrl+Alt+Q types "@", as AltGr+Q does on a German keyboard.
os::fake::FakeKeyboardLayouts::Layout german() { return {0x04070407, "German", {{{'Q', false}, "@"}}}; }

// Drives the shortcut functions directly and through the dispatcher, against one set of fakes.
// Registration does not happen in SetUp: a test first arranges which keys are held elsewhere, then
// registers, because what is held at that moment decides what becomes unavailable.
class LiveShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves land in the scratch folder, and the file does not exist until a change is saved, which
    // lets tests use its existence as the sign of a write.
    state_.settings_path = folder_.path() / "settings.json";
    install_shortcut_commands(dispatcher_, live());
    keep_tray_items(live_.live, {{Purpose::Grab, [this](std::string text) { tray_["grab"] = std::move(text); }},
                                 {Purpose::Ask, [this](std::string text) { tray_["ask"] = std::move(text); }}});
  }

  // The copy still works on the fixture's state: what register_shortcuts records through it is
  // read back through live_.live.
  LiveShortcuts live() { return live_; }
  // Puts shortcuts straight into the settings, with no registration, file, event or tray text. The
  // service keeps what it had until register_shortcuts runs.
  void use(const Saved& shortcuts) { state_.settings.shortcuts = shortcuts; }
  Saved stored() { return current_shortcuts(state_); }

  // A command through the dispatch, its arguments as the page's text.
  std::shared_ptr<RecordingReply> post(std::string_view name, const std::string& args_text) {
    // The request is spliced together as text because a Json object can't hold the same key twice,
    // and the hostile cases need a duplicate keyCode to reach the parser. args_text must therefore
    // be valid JSON itself.
    auto request = parse_bridge_request(R"({"name":")" + std::string(name) + R"(","args":)" + args_text + "}");
    // std::get throws if the request did not parse, so hostile input has to sit inside args.
    // parsed refers into request and is valid as long as request lives.
    auto& parsed = std::get<BridgeRequest>(request);
    auto reply = std::make_shared<RecordingReply>();
    dispatcher_.handle(Message{parsed.name, parsed.payload, "settings", reply, parsed.source, parsed.too_deep_key});
    EXPECT_EQ(reply->settled, 1) << name;
    return reply;
  }
  std::shared_ptr<RecordingReply> call(std::string_view name, const Json& args = Json::object()) {
    return post(name, args.dump());
  }
  std::shared_ptr<RecordingReply> change(std::string_view purpose, const Json& pressed, bool anyway = false) {
    return call("change_shortcut", {{"purpose", purpose}, {"pressed", pressed}, {"anyway", anyway}});
  }

  testing_support::ScratchFolder folder_;
  AppState state_;
  RecordingShell shell_;
  Updates updates_;
  os::fake::FakeHotkeys hotkeys_;
  os::fake::FakeKeyboardLayouts layouts_{{german()}};
  Live live_state_;
  LiveShortcuts live_{live_state_, state_, shell_, updates_, hotkeys_, layouts_};
  // Running each job on the spot makes a command finish inside handle(), so tests can look at the
  // outcome straight after the call.
  Dispatcher dispatcher_{[](std::function<void()> job) { job(); }};
  std::map<std::string, std::string> tray_;
};

TEST_F(LiveShortcutsTest, RegistersTheThreeAndRecordsWhatAnotherProgramHolds) {
  // Ctrl+Alt+S is the default for read, so exactly one of the three registrations fails and the
  // other two must go through regardless.
  hotkeys_.hold_elsewhere(chord("Ctrl+Alt+S"));
  // true reports that a shortcut could not be registered; the same call answers false further
  // down, once the keys are free.
  EXPECT_TRUE(register_shortcuts(live()));
  EXPECT_EQ(hotkeys_.all(), (Registrations{{"ask", chord("Ctrl+Alt+A")}, {"grab", chord("Ctrl+Alt+G")}}));
  EXPECT_TRUE(is_unavailable(live_.live, Purpose::Read));
  EXPECT_FALSE(is_unavailable(live_.live, Purpose::Ask));

  EXPECT_EQ(call("shortcut_list")->text,
            R"([{"purpose":"read","keys":["Ctrl","Alt","S"],"isDefault":true,)"
            R"("problem":"Another app already uses Ctrl+Alt+S, so it doesn't reach Corvanth."},)"
            R"({"purpose":"ask","keys":["Ctrl","Alt","A"],"isDefault":true,"problem":null},)"
            R"({"purpose":"grab","keys":["Ctrl","Alt","G"],"isDefault":true,"problem":null}])");
  EXPECT_EQ(shortcut_session_problem(live()),
            "Ctrl+Alt+S is already used by another app, so pressing it doesn't reach Corvanth. "
            "Change it under Shortcuts.");
  EXPECT_EQ(call("shortcut_names")->text, R"({"read":"Ctrl+Alt+S","ask":"Ctrl+Alt+A","grab":"Ctrl+Alt+G"})");

  // Nothing retries by itself; the next registration finds the keys free.
  hotkeys_.let_go(chord("Ctrl+Alt+S"));
  EXPECT_TRUE(is_unavailable(live_.live, Purpose::Read));
  EXPECT_FALSE(register_shortcuts(live()));
  EXPECT_EQ(hotkeys_.all(), registrations_of(default_saved()));
  EXPECT_EQ(shortcut_session_problem(live()), std::nullopt);
}

TEST_F(LiveShortcutsTest, PauseUnregistersTheThreeAndResumeRecomputesWhatIsHeld) {
  hotkeys_.hold_elsewhere(chord("Ctrl+Alt+G"));
  register_shortcuts(live());
  // A registration under another name stands beside the three. Pausing must take away its own
  // names and not clear the service as a whole.
  ASSERT_TRUE(hotkeys_.register_hotkey("snip-esc", Chord{os::kEscapeKey}) == std::nullopt);

  EXPECT_EQ(call("pause_shortcuts")->text, "null");
  EXPECT_EQ(hotkeys_.all(), (Registrations{{"snip-esc", Chord{os::kEscapeKey}}}));
  EXPECT_TRUE(is_unavailable(live_.live, Purpose::Grab)) << "pausing leaves what is unavailable";

  hotkeys_.let_go(chord("Ctrl+Alt+G"));
  // Who holds what is swapped while paused: grab's keys become free and ask's are taken. Resuming
  // with the old record would get both wrong, so the checks below need a fresh attempt.
  hotkeys_.hold_elsewhere(chord("Ctrl+Alt+A"));
  EXPECT_EQ(call("resume_shortcuts")->text, "null");
  EXPECT_TRUE(is_unavailable(live_.live, Purpose::Ask));
  EXPECT_FALSE(is_unavailable(live_.live, Purpose::Grab));
  EXPECT_EQ(hotkeys_.registered("grab"), chord("Ctrl+Alt+G"));
}

TEST_F(LiveShortcutsTest, TrayLabelsAndShortcutTexts) {
  // None of these is a default, so a label with built-in keys would fail. Nothing is registered
  // either: the texts depend on the settings alone.
  use(saved("Ctrl+Alt+Q", "Ctrl+Shift+F5", "Alt+Shift+7"));
  EXPECT_EQ(tray_label(state_, Purpose::Read), "Open the player on selected text (Ctrl+Alt+Q)");
  EXPECT_EQ(tray_label(state_, Purpose::Ask), "Ask a question (Ctrl+Shift+F5)");
  EXPECT_EQ(tray_label(state_, Purpose::Grab), "Grab text from screen (Alt+Shift+7)");
  EXPECT_EQ(shortcut_text(state_, Purpose::Read), "Ctrl+Alt+Q");
  // Function keys run upwards from 112 for F1, so F5 is 112 + 4 = 116. The flags after the key are
  // ctrl, alt and shift, in that order.
  EXPECT_EQ(hotkey_chord(shortcut("Ctrl+Shift+F5")), (Chord{116, true, false, true}));
  EXPECT_EQ(hotkey_chord(shortcut("Alt+Shift+7")), (Chord{'7', false, true, true}));
}

// Every key the model can make reaches the service as its virtual key,
// through its W3C code name; names outside the table answer nothing.
TEST(HotkeyChord, EveryShortcutKeyMapsToItsVirtualKey) {
  std::vector<Key> keys;
  for (char32_t c = U'A'; c <= U'Z'; ++c) keys.push_back(Key::letter(c));
  for (std::uint8_t n = 0; n <= 9; ++n) keys.push_back(Key::digit(n));
  for (std::uint8_t n = 1; n <= 24; ++n) keys.push_back(Key::function(n));
  for (const Key& key : keys) {
    const Shortcut alt_shift{key, false, true, true};
    EXPECT_EQ(hotkey_chord(alt_shift), (Chord{static_cast<std::uint16_t>(virtual_key(key)), false, true, true}))
        << format_shortcut(alt_shift);
  }
  EXPECT_EQ(os::key_of_code("Escape"), os::kEscapeKey);
  // Several names just miss the table: F0 and F25 lie one step outside 1 to 24, F07 has a leading
  // zero, Keya the wrong case, and Digit10 one character too many.
  for (const char* name : {"F0", "F25", "F07", "F", "Keya", "KeyAB", "Digit10", "Numpad1", "Space", ""})
    EXPECT_EQ(os::key_of_code(name), std::nullopt) << name;
}

// One change_shortcut from a known start: its answer, what is registered
// afterwards, what the settings hold and whether settings.json was written.
TEST_F(LiveShortcutsTest, ChangeShortcutOutcomes) {
  const Saved defaults = default_saved();
  // Read sits on grab's default and grab has moved to Ctrl+Alt+Q. Asking for grab's default then
  // collides with read, so even a return to a default goes through the check for duplicates.
  const Saved read_on_g = saved("Ctrl+Alt+G", "Ctrl+Alt+A", "Ctrl+Alt+Q");
  struct Case {
    const char* what;
    Saved before;
    std::string purpose;
    Json pressed;
    bool anyway;
    const char* answer;
    bool registered;  // the shortcuts after are registered; else none is
    Saved after;
  };
  // After refused and saved the three are registered; after taken and warning nothing is, until a
  // later change or resume_shortcuts registers them. Ctrl+Alt+Q shows the choice: with anyway
  // false it warns and stores nothing, with anyway true it is stored and its text is added to the
  // kept set.
  const Case cases[] = {
      {"back to a default that another purpose has", read_on_g, "grab", nullptr, false,
       R"({"outcome":"refused","message":"Ctrl+Alt+G is already your shortcut to open the player on selected text."})",
       true, read_on_g},
      {"a combination the rules refuse", defaults, "read", press('S', true, false), false,
       R"({"outcome":"refused","message":"Ctrl+S saves in most apps."})", true, defaults},
      {"another purpose's keys", defaults, "ask", press('S', true, true), false,
       R"({"outcome":"refused","message":"Ctrl+Alt+S is already your shortcut to open the player on selected text."})",
       true, defaults},
      {"keys another program holds", defaults, "read", press('Z', true, true), false,
       R"({"outcome":"taken","message":"Another app already uses Ctrl+Alt+Z."})", false, defaults},
      {"keys that block a character", defaults, "read", press('Q', true, true), false,
       R"({"outcome":"warning","message":"On your German keyboard, AltGr+Q types @; this shortcut would block it.",)"
       R"("keys":"Ctrl+Alt+Q"})",
       false, defaults},
      {"the same keys, anyway", defaults, "read", press('Q', true, true), true, R"({"outcome":"saved"})", true,
       saved("Ctrl+Alt+Q", "Ctrl+Alt+A", "Ctrl+Alt+G", {"Ctrl+Alt+Q"})},
      {"the purpose's own keys again", defaults, "read", press('S', true, true), false, R"({"outcome":"saved"})",
       true, defaults},
      {"back to the default", saved("Ctrl+Alt+W", "Ctrl+Alt+A", "Ctrl+Alt+G"), "read", nullptr, false,
       R"({"outcome":"saved"})", true, defaults},
      {"a function key by its code", defaults, "grab", press(0, true, false, true, "F9"), false,
       R"({"outcome":"saved"})", true, saved("Ctrl+Alt+S", "Ctrl+Alt+A", "Ctrl+Shift+F9")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the traces of the last one are removed first: a
    // settings.json or used flag left by an earlier save would make a refusal look like a save.
    std::filesystem::remove(state_.settings_path);
    tray_.clear();
    updates_.used = false;
    hotkeys_.hold_elsewhere(chord("Ctrl+Alt+Z"));
    use(c.before);
    // Ctrl+Alt+Z is held but none of the starting shortcuts use it, so false is right here.
    // Registering also replaces what the previous case left in the service.
    ASSERT_FALSE(register_shortcuts(live()));

    const auto reply = change(c.purpose, c.pressed, c.anyway);
    // An outcome of "refused" is still a normal answer. reply->refused stands for arguments that
    // could not be read.
    EXPECT_FALSE(reply->refused);
    EXPECT_EQ(reply->text, c.answer);
    EXPECT_EQ(hotkeys_.all(), c.registered ? registrations_of(c.after) : Registrations{});
    EXPECT_EQ(stored(), c.after);
    // string_view makes this a comparison of characters; two const char pointers would be compared
    // by address.
    const bool saved_now = std::string_view(c.answer) == R"({"outcome":"saved"})";
    EXPECT_EQ(std::filesystem::exists(state_.settings_path), saved_now);
    EXPECT_EQ(updates_.used.load(), saved_now);
    if (saved_now) {
      EXPECT_EQ(tray_, (std::map<std::string, std::string>{{"ask", tray_label(state_, Purpose::Ask)},
                                                           {"grab", tray_label(state_, Purpose::Grab)}}));
    } else {
      EXPECT_TRUE(tray_.empty());
    }
    EXPECT_FALSE(hotkeys_.registered("shortcut-test")) << "the test registration never stays";
  }
}

TEST_F(LiveShortcutsTest, WarningLeavesEverythingAsItWasUntilResumed) {
  hotkeys_.hold_elsewhere(chord("Ctrl+Alt+A"));
  register_shortcuts(live());
  const auto sent_before = shell_.sent().size();

  EXPECT_EQ(Json::parse(change("grab", press('Q', true, true))->text)["outcome"], "warning");
  EXPECT_EQ(stored(), default_saved());
  EXPECT_FALSE(std::filesystem::exists(state_.settings_path));
  EXPECT_EQ(shell_.sent().size(), sent_before) << "no settings event";
  EXPECT_TRUE(tray_.empty());
  EXPECT_TRUE(is_unavailable(live_.live, Purpose::Ask));
  EXPECT_TRUE(hotkeys_.all().empty());

  call("resume_shortcuts");
  // Grab comes back on its old Ctrl+Alt+G because the warned keys were not stored. Ask is absent
  // since its keys are still held elsewhere.
  EXPECT_EQ(hotkeys_.all(), (Registrations{{"read", chord("Ctrl+Alt+S")}, {"grab", chord("Ctrl+Alt+G")}}));
}

TEST_F(LiveShortcutsTest, KeptAfterWarningHidesTheConflictUntilThePurposeMovesOn) {
  register_shortcuts(live());
  ASSERT_EQ(change("read", press('Q', true, true), true)->text, R"({"outcome":"saved"})");
  EXPECT_EQ(stored().kept_after_warning, std::set<std::string>{"Ctrl+Alt+Q"});
  EXPECT_EQ(Json::parse(call("shortcut_list")->text)[0]["problem"], nullptr);
  EXPECT_EQ(shortcut_session_problem(live()), std::nullopt);

  // Recording the kept keys again warns again; only anyway keeps them.
  EXPECT_EQ(Json::parse(change("read", press('Q', true, true))->text)["outcome"], "warning");
  call("resume_shortcuts");

  // Moving the purpose to other keys drops the kept text.
  ASSERT_EQ(change("read", press('W', true, true))->text, R"({"outcome":"saved"})");
  EXPECT_TRUE(stored().kept_after_warning.empty());

  // A kept shortcut that is not kept any more is a problem again.
  use(saved("Ctrl+Alt+Q", "Ctrl+Alt+A", "Ctrl+Alt+G"));
  // Index 0 is read, the first purpose in the list. Its keys are the ones that gave no problem
  // earlier; the empty kept set makes the difference.
  EXPECT_EQ(Json::parse(call("shortcut_list")->text)[0]["problem"],
            "On your German keyboard, AltGr+Q types @; Ctrl+Alt+Q blocks it.");
  EXPECT_EQ(shortcut_session_problem(live()),
            "On your German keyboard, AltGr+Q types @; Ctrl+Alt+Q blocks it. Change it under Shortcuts.");
}

TEST_F(LiveShortcutsTest, SavedRenewsTrayTextsAndWhatIsUnavailable) {
  hotkeys_.hold_elsewhere(chord("Ctrl+Alt+A"));
  ASSERT_TRUE(register_shortcuts(live()));

  ASSERT_EQ(change("ask", press('B', true, true))->text, R"({"outcome":"saved"})");
  EXPECT_FALSE(is_unavailable(live_.live, Purpose::Ask));
  EXPECT_EQ(hotkeys_.all(), registrations_of(saved("Ctrl+Alt+S", "Ctrl+Alt+B", "Ctrl+Alt+G")));
  EXPECT_EQ(tray_["ask"], "Ask a question (Ctrl+Alt+B)");
  EXPECT_EQ(tray_["grab"], "Grab text from screen (Ctrl+Alt+G)");
  EXPECT_TRUE(updates_.used.load());
  auto written = load_settings(state_.settings_path);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->shortcuts.ask, shortcut("Ctrl+Alt+B"));
  ASSERT_FALSE(shell_.sent().empty());
  EXPECT_EQ(shell_.sent().back().event, "settings");
  EXPECT_EQ(shell_.sent().back().payload["shortcuts"]["ask"], "Ctrl+Alt+B");

  // A second change in a row: each item names its purpose's current keys.
  ASSERT_EQ(change("grab", press('H', true, true))->text, R"({"outcome":"saved"})");
  EXPECT_EQ(tray_["ask"], "Ask a question (Ctrl+Alt+B)");
  EXPECT_EQ(tray_["grab"], "Grab text from screen (Ctrl+Alt+H)");
  EXPECT_FALSE(hotkeys_.registered("shortcut-test"));
}

// The shortcut is in force, so the answer is still "saved", but it carries
// the sentence of the failed write: the settings window must not show saved.
TEST_F(LiveShortcutsTest, AFailedSaveKeepsTheChangeAndSaysItWasNotWritten) {
  // The parent of settings.json is made a plain file, so the write fails on whatever account runs
  // the test, unlike with a folder whose permissions were removed.
  state_.settings_path = folder_.path() / "not-a-folder" / "settings.json";
  { std::ofstream(folder_.path() / "not-a-folder") << "a file where the folder should be"; }
  register_shortcuts(live());
  const Json answer = change("read", press('Q', true, true), true)->value;
  EXPECT_EQ(stored().read, shortcut("Ctrl+Alt+Q"));
  EXPECT_EQ(hotkeys_.registered("read"), chord("Ctrl+Alt+Q"));
  const auto lines = shell_.activity();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Your choices couldn't be saved: ", 0), 0u) << lines[0];
  // The window gets the very line the activity list shows, so the two can't disagree.
  EXPECT_EQ(answer, Json({{"outcome", "saved"}, {"message", lines[0]}}));
}

TEST_F(LiveShortcutsTest, ShortcutMissedNamesOnlyKeysAnotherProgramHolds) {
  register_shortcuts(live());
  // The keys are held after registration on purpose. Ctrl+Alt+S held earlier would have kept read
  // from registering, and the final check expects all three in place.
  for (const char* held : {"Ctrl+Alt+Z", "Ctrl+C", "Ctrl+Alt+S", "Ctrl+Alt+Shift+F3"}) hotkeys_.hold_elsewhere(chord(held));
  Json windows_key = press('Z', true, true);
  windows_key["meta"] = true;
  // A message needs keys that form a permitted shortcut, are not the program's own and are held
  // elsewhere; failing one of these gives null. 114 is F3: 112 + 2. Ctrl+C and Ctrl+Alt+S are held
  // too, so their null comes from the other two conditions.
  const std::pair<Json, Json> cases[] = {
      {press('Z', true, true), "Another app already uses Ctrl+Alt+Z."},
      {press(114, true, true, true), "Another app already uses Ctrl+Alt+Shift+F3."},
      {windows_key, nullptr},                                   // the Windows key
      {press(0, true, true, false, "Escape"), nullptr},         // Esc by its code
      {press(27, true, true), nullptr},                         // Esc by its key code
      {press(96, true, true, false, "Numpad0"), nullptr},       // no shortcut key
      {press('S', true, true), nullptr},                        // one of the program's own
      {press('C', true, false), nullptr},                       // breaks a rule, though held elsewhere
      {press('Q', true, true), nullptr},                        // free
  };
  for (const auto& [pressed, answer] : cases) {
    const auto reply = call("shortcut_missed", {{"pressed", pressed}});
    EXPECT_FALSE(reply->refused);
    EXPECT_EQ(reply->value, answer) << pressed;
  }
  EXPECT_EQ(hotkeys_.all(), registrations_of(default_saved())) << "missed keys never change what is registered";
}

// Whatever a page sends, change_shortcut answers an argument error or one of
// its outcomes, and nothing changes.
TEST_F(LiveShortcutsTest, ChangeShortcutWithHostileArguments) {
  register_shortcuts(live());
  const std::string huge(1u << 20, 'A');
  const std::string prefix = R"(invalid args `)";
  struct Case {
    std::string args;  // as the page wrote them
    // For a refusal, an empty text leaves the wording after the prefix unchecked.
    std::string answer;  // the refusal, or the outcome's JSON text
    bool refused;
  };
  // Two layers answer. Values that don't fit the argument types are refused: 4294967296 is one
  // past the largest 32-bit number, and a list with seven entries has one too many. Values that do
  // fit reach the shortcut rules: 4294967295 is a valid number but no key. In the last case the
  // code is unknown, so keyCode 123 decides, which is F12: 112 + 11.
  const Case cases[] = {
      {R"({"purpose":5,"pressed":null,"anyway":false})",
       prefix + "purpose` for command `change_shortcut`: invalid type: integer `5`, expected enum Purpose", true},
      {R"({"purpose":"READ","pressed":null,"anyway":false})",
       prefix + "purpose` for command `change_shortcut`: unknown variant `READ`, expected one of `read`, `ask`, `grab`",
       true},
      {R"({"purpose":"read\u0000","pressed":null,"anyway":false})", "", true},
      {R"({"pressed":null,"anyway":false})",
       prefix + "purpose` for command `change_shortcut`: command change_shortcut missing required key purpose", true},
      {R"({"purpose":"read","pressed":null})",
       prefix + "anyway` for command `change_shortcut`: command change_shortcut missing required key anyway", true},
      {R"({"purpose":"read","pressed":null,"anyway":"yes"})",
       prefix + "anyway` for command `change_shortcut`: invalid type: string \"yes\", expected a boolean", true},
      {R"({"purpose":"read","pressed":"Ctrl+Alt+Q","anyway":false})",
       prefix + "pressed` for command `change_shortcut`: invalid type: string \"Ctrl+Alt+Q\", expected struct Pressed",
       true},
      {R"({"purpose":"read","pressed":{"keyCode":-81,"ctrl":true,"alt":true},"anyway":false})", "", true},
      {R"({"purpose":"read","pressed":{"keyCode":4294967296,"ctrl":true,"alt":true},"anyway":false})", "", true},
      {R"({"purpose":"read","pressed":{"keyCode":81.5,"ctrl":true,"alt":true},"anyway":false})", "", true},
      {R"({"purpose":"read","pressed":{"keyCode":81,"keyCode":81,"ctrl":true,"alt":true},"anyway":false})",
       prefix + "pressed` for command `change_shortcut`: duplicate field `keyCode`", true},
      {R"({"purpose":"read","pressed":["KeyQ",81,true,true,false,false,1],"anyway":false})", "", true},
      {R"({"purpose":"read","pressed":{"ctrl":"yes"},"anyway":false})", "", true},
      {R"({"purpose":"read","pressed":{"code":")" + huge + R"(","ctrl":true,"alt":true},"anyway":false})",
       R"({"outcome":"refused","message":"Use a letter, a digit or a function key, with Ctrl or Alt."})", false},
      {R"({"purpose":"read","pressed":{"code":"Key)" + huge + R"(","ctrl":true,"alt":true},"anyway":true})",
       R"({"outcome":"refused","message":"Use a letter, a digit or a function key, with Ctrl or Alt."})", false},
      {R"({"purpose":"read","pressed":{"keyCode":4294967295,"code":"F999999999999999999999","ctrl":true},"anyway":false})",
       R"({"outcome":"refused","message":"Use a letter, a digit or a function key, with Ctrl or Alt."})", false},
      {R"({"purpose":"grab","pressed":["KeyQ",0,false,false,false,true],"anyway":true})",
       R"({"outcome":"refused","message":"The Windows key is kept for the system's own shortcuts."})", false},
      {R"({"purpose":"grab","pressed":{"code":"KeyG"},"anyway":true})",
       R"({"outcome":"refused","message":"Hold Ctrl or Alt too, so the shortcut doesn't get in the way of typing."})",
       false},
      {R"({"purpose":"ask","pressed":{"code":"\u0000","keyCode":123,"ctrl":true},"anyway":false})",
       R"({"outcome":"refused","message":"F12 is kept for debugging tools."})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 120));
    const auto reply = post("change_shortcut", c.args);
    EXPECT_EQ(reply->refused, c.refused) << reply->text.substr(0, 300);
    if (c.refused) {
      const std::string message = reply->value.get<std::string>();
      EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
      if (!c.answer.empty()) {
        EXPECT_EQ(message, c.answer);
      }
    } else {
      EXPECT_EQ(reply->text, c.answer);
    }
    // Checked after each case, so the case that changed something is the one named in the trace.
    // anyway is true in some of them: it overrides a warning but not a rule.
    EXPECT_EQ(stored(), default_saved());
    EXPECT_EQ(hotkeys_.all(), registrations_of(default_saved()));
  }
}

}  // namespace
}  // namespace corvanth
