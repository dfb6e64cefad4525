// The shortcut press dispatch, from a reported chord to what it starts, and
// the whole road on the fakes: the application's handler hears the read
// shortcut pressed, types the masking key and starts the read.
#include "live_shortcuts/press.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/shortcuts.h"
#include "app/tray_menu.h"
#include "app/windows.h"
#include "fakes/fake_sign_in_services.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_foreground_watch.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/fake_input_hooks.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_window_focus.h"
#include "fakes/fake_target_windows.h"
#include "fakes/keyboard_layout.h"
#include "fakes/window_list_fake.h"
#include "live_shortcuts/live_shortcuts.h"
#include "fakes/fake_services.h"
#include "recording_reply.h"
#include "recording_shell.h"
#include "settings_scratch_folder.h"
#include "updates/updates.h"

namespace corvanth {
namespace {

using os::Chord;
using os::KeyState;

// `value()` throws when the text does not parse, so a mistyped shortcut in a test fails at once
// instead of comparing wrongly.
Shortcut shortcut(std::string_view text) { return parse_shortcut(text).value(); }
// Goes through the same conversion from shortcut to chord that a registered hotkey needs, so tests
// can name keys by their text.
Chord chord(std::string_view text) { return hotkey_chord(shortcut(text)); }

// The keyboard's batches as text: "E8 down, E8 up" per batch.
std::vector<std::string> typed(const os::fake::FakeKeyboard& keyboard) {
  // Keeps one string per batch, because the tests care which strokes were sent together as well as
  // their order.
  std::vector<std::string> batches;
  for (const auto& batch : keyboard.batches) {
    std::string text;
    for (const os::KeyStroke& stroke : batch) {
      char key[8];
      std::snprintf(key, sizeof key, "%X", stroke.key);
      // The key is wrapped in a `std::string` because two character pointers cannot be added. The
      // separator goes in front, so the first stroke has none.
      text += (text.empty() ? "" : ", ") + std::string(key) + (stroke.up ? " up" : " down");
    }
    batches.push_back(text);
  }
  return batches;
}

// What one masked press types: a single batch holding both the down and the up stroke, so the key
// is never left held.
const std::vector<std::string> kMasked{"E8 down, E8 up"};

// Replaces each outcome of a press with a word in `ran_`, so a test can check what ran and in
// which order. `press_` is declared last because it is built from the members above it and its
// callbacks write to them.
class PressDispatch : public ::testing::Test {
 protected:
  // Locked so that a callback may record from another thread. The tests read `ran_` directly, as
  // the thread starter below runs its body before returning.
  void record(std::string what) {
    std::lock_guard lock(ran_lock_);
    ran_.push_back(std::move(what));
  }

  AppState state_;
  Updates updates_;
  RecordingShell shell_;
  os::fake::FakeKeyboard keyboard_;
  bool update_required_ = false;
  std::mutex ran_lock_;
  std::vector<std::string> ran_;
  // Filled by position: the three purposes in the order read, ask, grab, then the update check,
  // the paused note, the snip's cancel and the thread starter. Swapping two callbacks of the same
  // type would still compile.
  ShortcutPress press_{
      state_,
      updates_,
      shell_,
      keyboard_,
      {[this] { record("read"); }, [this] { record("ask"); }, [this] { record("grab"); }},
      [this] {
        // The answer decides whether the press goes on: true means the update card has taken it
        // and nothing else may run.
        if (update_required_) record("update card");
        return update_required_;
      },
      [this] { record("paused note"); },
      [this] { record("cancel snip"); },
      [this](std::function<void()> body) {
        // Recorded before the body runs, so the order "thread", "paused note" proves the note is
        // shown from the new thread and not from the hotkey handler.
        record("thread");
        body();  // at once, so the test sees what the thread did
      },
  };
};

TEST_F(PressDispatch, Cases) {
  const Saved defaults = default_saved();
  // Two purposes share one chord in each of these, to show which is matched first: read before
  // ask, and ask before grab.
  const Saved tie_read_ask{shortcut("Ctrl+Alt+S"), shortcut("Ctrl+Alt+S"), shortcut("Ctrl+Alt+G"), {}};
  const Saved tie_ask_grab{shortcut("Ctrl+Alt+S"), shortcut("Ctrl+Alt+G"), shortcut("Ctrl+Alt+G"), {}};
  const Chord esc{os::kEscapeKey};
  // The second field is Ctrl. Esc cancels a snip only when bare, so this chord must match nothing.
  const Chord ctrl_esc{os::kEscapeKey, true};
  // `ran` lists the expected callbacks in order, `used` says whether the press counts as use of
  // the app, and `activity` holds just the messages this row adds.
  struct Case {
    const char* what;
    Chord chord;
    KeyState state;
    Saved shortcuts;
    bool paused, update_required, menu_mask;
    std::vector<std::string> ran;
    bool used;
    std::vector<std::string> activity;
  };
  // The rows fix the precedence. Esc is handled first, even while paused and with an update
  // required, and does not count as use. A chord of no purpose does nothing in the same state. For
  // a known purpose, a required update comes before the pause, and the pause before the action.
  const Case cases[] = {
      {"a released read does nothing", chord("Ctrl+Alt+S"), KeyState::Released, defaults, false, false, true, {}, false, {}},
      {"a released Esc does nothing", esc, KeyState::Released, defaults, false, false, true, {}, false, {}},
      {"Esc goes to the snip's cancel", esc, KeyState::Pressed, defaults, true, true, true, {"cancel snip"}, false, {}},
      {"Esc with Ctrl is any other chord", ctrl_esc, KeyState::Pressed, defaults, false, false, true, {}, false, {}},
      {"a chord of no purpose", chord("Ctrl+Alt+Q"), KeyState::Pressed, defaults, true, true, true, {}, false, {}},
      {"read", chord("Ctrl+Alt+S"), KeyState::Pressed, defaults, false, false, true, {"read"}, true, {}},
      {"ask", chord("Ctrl+Alt+A"), KeyState::Pressed, defaults, false, false, true, {"ask"}, true, {}},
      {"grab", chord("Ctrl+Alt+G"), KeyState::Pressed, defaults, false, false, true, {"grab"}, true, {}},
      {"read wins a tie with ask", chord("Ctrl+Alt+S"), KeyState::Pressed, tie_read_ask, false, false, true, {"read"}, true, {}},
      {"ask wins a tie with grab", chord("Ctrl+Alt+G"), KeyState::Pressed, tie_ask_grab, false, false, true, {"ask"}, true, {}},
      {"an update required beats paused", chord("Ctrl+Alt+A"), KeyState::Pressed, defaults, true, true, true,
       {"update card"}, true, {}},
      {"an update required stops the read", chord("Ctrl+Alt+S"), KeyState::Pressed, defaults, false, true, true,
       {"update card"}, true, {}},
      {"paused", chord("Ctrl+Alt+G"), KeyState::Pressed, defaults, true, false, true, {"thread", "paused note"}, true,
       {"Corvanth is paused."}},
      {"no masking key where the desktop needs none", chord("Ctrl+Alt+S"), KeyState::Pressed, defaults, false, false,
       false, {"read"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one fixture, so whatever a row leaves behind is reset first. The shell's
    // activity is not cleared; its length is noted instead, and only later entries are compared.
    ran_.clear();
    keyboard_.batches.clear();
    keyboard_.menu_mask = c.menu_mask;
    updates_.used = false;
    const auto sent_before = shell_.activity().size();
    state_.settings.shortcuts = c.shortcuts;
    state_.settings.paused = c.paused;
    update_required_ = c.update_required;

    // The event's first field is the same in each row, so just the chord and the key state can
    // account for a difference.
    on_global_shortcut(press_, os::HotkeyEvent{"any", c.chord, c.state});

    EXPECT_EQ(ran_, c.ran);
    EXPECT_EQ(updates_.used.load(), c.used);
    // The masking key goes with each press that counts as use, including those that end at the
    // update card or the paused note, but only where the desktop asks for it.
    const bool masked = c.used && c.menu_mask;
    EXPECT_EQ(typed(keyboard_), masked ? kMasked : std::vector<std::string>{});
    const auto activity = shell_.activity();
    // Both iterators must come from one vector, hence the local copy. The cast gives the offset
    // the signed type that iterator arithmetic expects.
    EXPECT_EQ(std::vector<std::string>(activity.begin() + static_cast<long>(sent_before), activity.end()), c.activity);
  }
}

// The note is not limited to the first press: three presses give three messages and three masking
// batches.
TEST_F(PressDispatch, EveryPressWhilePausedSaysSoAgain) {
  state_.settings.paused = true;
  for (int i = 0; i < 3; ++i) on_shortcut(press_, chord("Ctrl+Alt+S"));
  EXPECT_EQ(shell_.activity(), std::vector<std::string>(3, "Corvanth is paused."));
  EXPECT_EQ(typed(keyboard_), std::vector<std::string>(3, kMasked[0]));
}

// Throws what `std::thread` throws when the system has no thread to give. The dispatch has to
// absorb it, as an exception leaving `on_shortcut` would fail the test. The press still counts as
// use, but the paused message, which comes from the thread, is missing.
TEST_F(PressDispatch, AThreadThatCannotStartLosesThePressQuietly) {
  state_.settings.paused = true;
  press_.start_thread = [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); };
  on_shortcut(press_, chord("Ctrl+Alt+S"));
  EXPECT_TRUE(updates_.used.load());
  EXPECT_TRUE(shell_.activity().empty());
}

// The application assembled on the fakes, as start-up and set-up assemble it.
class AppOnFakes : public ::testing::Test {
 protected:
  // The settings path points into the scratch folder before any command can save, so a test cannot
  // write over real settings.
  void SetUp() override {
    app_.state.settings_path = folder_.path() / "settings.json";
    app_.start_thread = [](std::function<void()> body) { body(); };  // a read ends before the press returns
    install_commands(app_);
    install_shortcut_press(app_);
  }

  // Sends a command as the settings window would. The reply must be settled exactly once by the
  // time `handle` returns. EXPECT is used because ASSERT needs a function that returns nothing.
  std::shared_ptr<RecordingReply> call(const char* name, Json args = Json::object()) {
    auto reply = std::make_shared<RecordingReply>();
    app_.dispatcher.handle(Message{name, std::move(args), "settings", reply});
    EXPECT_EQ(reply->settled, 1) << name;
    return reply;
  }

  // The order matters on the way out: members are destroyed in reverse, so the app goes before the
  // shell and services it was built on, and the folder holding its settings file goes last.
  testing_support::ScratchFolder folder_;
  os::fake::FakeServices fakes_;
  RecordingShell shell_;
  App app_{shell_, fakes_.services};
};

TEST_F(AppOnFakes, TheReadShortcutPressedTypesTheMaskingKeyAndStartsTheRead) {
  // A true result means there is a problem to report, so false is the good outcome here.
  ASSERT_FALSE(register_shortcuts(live_shortcuts(app_)));
  ASSERT_TRUE(fakes_.hotkeys.press(chord("Ctrl+Alt+S")));
  // The masking key, then the read's copy key.
  const std::string copy = "11 down, 43 down, 43 up, 11 up";
  // Two separate batches: the masking key first, then Ctrl (11) held around C (43), with Ctrl
  // released last.
  EXPECT_EQ(typed(fakes_.keyboard), (std::vector<std::string>{kMasked[0], copy}));
  EXPECT_TRUE(app_.states.updates.used.load());
  // Nothing is selected on the fake desktop, and the read says so with its keys.
  EXPECT_EQ(shell_.activity(), std::vector<std::string>{"Select some text first, then press Ctrl+Alt+S."});

  // Moved to other keys, the read follows them and the old keys are free.
  const Json pressed{{"code", "KeyR"}, {"keyCode", 82}, {"ctrl", true}, {"alt", true}};
  // Key code 82 is the letter R, and the modifiers left out count as not held. The command itself
  // moves the live hotkey: nothing registers again between this call and the presses below.
  ASSERT_EQ(call("change_shortcut", {{"purpose", "read"}, {"pressed", pressed}, {"anyway", false}})->text,
            R"({"outcome":"saved"})");
  EXPECT_FALSE(fakes_.hotkeys.press(chord("Ctrl+Alt+S")));
  ASSERT_TRUE(fakes_.hotkeys.press(chord("Ctrl+Alt+R")));
  // The fake keyboard keeps its history, so the expected list repeats the first press and adds the
  // second.
  EXPECT_EQ(typed(fakes_.keyboard), (std::vector<std::string>{kMasked[0], copy, kMasked[0], copy}));
  EXPECT_EQ(shell_.activity(), (std::vector<std::string>{"Select some text first, then press Ctrl+Alt+S.",
                                                          "Select some text first, then press Ctrl+Alt+R."}));
}

// Recording a new shortcut needs the live ones out of the way. Closing the window in the middle of
// that must bring all three back, or they would stay dead while the app runs on.
TEST_F(AppOnFakes, HidingTheSettingsWindowRegistersWhatARecordingPaused) {
  register_shortcuts(live_shortcuts(app_));
  call("pause_shortcuts");
  EXPECT_TRUE(fakes_.hotkeys.all().empty());
  // A close request only hides the window, as the recorded call shows, and this is also where the
  // registration is restored.
  on_settings_window_event(app_, WindowEvent::CloseRequested);
  EXPECT_EQ(shell_.window_calls(), std::vector<std::string>{"hide settings"});
  EXPECT_EQ(fakes_.hotkeys.all().size(), 3u);
}

TEST_F(AppOnFakes, SessionProblemNamesAShortcutAnotherAppHolds) {
  EXPECT_EQ(call("session_problem")->text, "null");
  // Set before registering, because it is the attempt to register that finds the chord taken. The
  // later `session_problem` call then reports what that attempt found.
  fakes_.hotkeys.hold_elsewhere(chord("Ctrl+Alt+A"));
  EXPECT_TRUE(register_shortcuts(live_shortcuts(app_)));
  EXPECT_EQ(call("session_problem")->value,
            "Ctrl+Alt+A is already used by another app, so pressing it doesn't reach Corvanth. "
            "Change it under Shortcuts.");
}

// The two items differ: ask just leaves a message, while grab starts a snip and says nothing.
TEST_F(AppOnFakes, TheTrayAskItemSaysNothingWasDoneAndTheGrabItemOpensASnip) {
  on_tray_menu(app_, "ask");
  on_tray_menu(app_, "grab");
  // The snip opens on a thread of its own, which the program's stop joins.
  auto snips = [this] {
    // The snip's thread writes this state, so it is read under the same lock.
    std::lock_guard lock(app_.states.snip.lock);
    return app_.states.snip.generation;
  };
  // Polls for at most 500 * 10 ms, about five seconds, and leaves as soon as the snip has opened.
  // A failure to open shows up as a count of 0 in the next check.
  for (int i = 0; i < 500 && snips() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(snips(), 1u);
  EXPECT_EQ(shell_.activity(),
            std::vector<std::string>{"Asking a question comes in a later version of Corvanth, so nothing was opened."});
  // A tray click holds no shortcut keys, so there is nothing to mask, and neither item sends a
  // copy key.
  EXPECT_TRUE(fakes_.keyboard.batches.empty());
  // Stopping has to come before the count is checked: only after the join is it certain that no
  // wait is still running.
  app_.stop();
  EXPECT_EQ(app_.waits.running(), 0u);
}

}  // namespace
}  // namespace corvanth
