// The tray menu against a fake tray: the items in the order they are made
// and shown, their texts, a failure at each step, and what the items do;
// and the texts with which the tray shows the pause.
#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "app/shortcuts.h"
#include "app/tray_menu.h"
#include "fakes/fake_services.h"
#include "fakes/fake_shell.h"
#include "live_shortcuts/live_shortcuts.h"
#include "settings_scratch_folder.h"
#include "turned_off/tray.h"

namespace corvanth {
namespace {

// Records every call ("item open Open Corvanth settings", "menu ask grab …",
// "icon Corvanth") and every later text change ("text pause Resume Corvanth",
// "tooltip Corvanth (paused)"); fails the call whose id is `fail_on`.
class FakeTrayHost final : public TrayHost {
 public:
  // A call that fails returns its error before anything is recorded, so the number of recorded
  // calls tells how far a build got. The error contains the id for the tests to find.
  std::variant<SetTrayText, std::string> make_item(std::string_view id, std::string_view text) override {
    if (id == fail_on) return "no item " + std::string(id);
    calls.push_back("item " + std::string(id) + " " + std::string(text));
    // The setter holds its own copy of the id, because the view passed in need not outlive this
    // call, while the setter is kept and used later.
    return [this, id = std::string(id)](std::string text) { calls.push_back("text " + id + " " + text); };
  }
  // Here an empty result means success and a string is the error, unlike the other two calls,
  // which return either a setter or an error.
  std::optional<std::string> make_menu(const std::vector<std::string>& ids) override {
    if (fail_on == "menu") return "no menu";
    std::string call = "menu";
    for (const std::string& id : ids) call += " " + id;
    calls.push_back(call);
    return std::nullopt;
  }
  std::variant<SetTrayText, std::string> make_icon(std::string_view tooltip,
                                                  std::function<void(std::string_view)> handler) override {
    if (fail_on == "icon") return "no icon";
    calls.push_back("icon " + std::string(tooltip));
    // Keeps the program's handler so that a test can choose an item by its id, as a click in the
    // menu would.
    chosen = std::move(handler);
    return [this](std::string text) { calls.push_back("tooltip " + text); };
  }

  std::string fail_on;
  std::vector<std::string> calls;
  std::function<void(std::string_view)> chosen;
};

class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are really written and read back in these tests, so they go to a scratch folder.
    app_.state.settings_path = folder_.path() / "settings.json";
    // Without a Windows build number the paused tooltip is "Corvanth (paused)", so the expected
    // texts do not depend on the system the tests run on.
    app_.states.tray.windows_build = [] { return std::nullopt; };
    app_.start_detached = [](std::function<void()>) {};  // no update thread here
    install_commands(app_);
  }

  std::vector<std::string> taken() { return std::exchange(host_.calls, {}); }
  // The "settings" events sent to the settings window, as their paused values.
  std::vector<bool> settings_events() {
    // The number 23 below is the length of "emit settings settings ", so what is left of the line
    // is the JSON itself.
    std::vector<bool> paused;
    for (const std::string& line : shell_.taken_log())
      if (line.rfind("emit settings settings ", 0) == 0) paused.push_back(Json::parse(line.substr(23))["paused"]);
    return paused;
  }

  testing_support::ScratchFolder folder_;
  os::fake::FakeServices fakes_;
  fake::FakeShell shell_;
  // The app is built from the shell and the services, so both must be declared above it: members
  // are constructed in this order and destroyed in reverse.
  App app_{shell_, fakes_.services};
  FakeTrayHost host_;
};

// The order in which items are made differs from the order in the menu, where ask comes first and
// open third. Both pause states are built in turn, since the first texts already depend on the
// saved state.
TEST_F(TrayMenu, ItemsAreMadeInTheirOrderAndShownAskFirst) {
  for (bool paused : {false, true}) {
    app_.state.settings.paused = paused;
    ASSERT_EQ(build_tray(app_, host_), std::nullopt);
    const std::string pause = paused ? "Resume Corvanth" : "Pause Corvanth";
    const std::string tooltip = paused ? "Corvanth (paused)" : "Corvanth";
    EXPECT_EQ(taken(), (std::vector<std::string>{
                           "item open Open Corvanth settings",
                           "item grab Grab text from screen (Ctrl+Alt+G)",
                           "item ask Ask a question (Ctrl+Alt+A)",
                           "item pause " + pause,
                           "item update Check for updates",
                           "item quit Quit",
                           "menu ask grab open pause update quit",
                           // start_updates shows the update state on the item it keeps.
                           "text update Check for updates",
                           "icon " + tooltip,
                           // keep_tray shows the state once more on what it keeps.
                           "text pause " + pause,
                           "tooltip " + tooltip,
                       }))
        << "paused " << paused;
  }
}

TEST_F(TrayMenu, TheFirstFailureEndsTheBuild) {
  struct Case {
    // The icon row expects 8 and not 7: six items, the menu, and the text that the update state
    // sets on its item before the icon is made.
    const char* fail_on;
    std::size_t made;  // calls that succeeded before it
  } cases[] = {{"open", 0}, {"grab", 1}, {"ask", 2}, {"pause", 3}, {"update", 4}, {"quit", 5}, {"menu", 6}, {"icon", 8}};
  for (const Case& c : cases) {
    host_.fail_on = c.fail_on;
    const auto error = build_tray(app_, host_);
    ASSERT_TRUE(error) << c.fail_on;
    EXPECT_NE(error->find(c.fail_on), std::string::npos) << *error;
    EXPECT_EQ(taken().size(), c.made) << c.fail_on;
  }
}

TEST_F(TrayMenu, TheShortcutItemsAreKeptUnderTheirOwnPurposes) {
  ASSERT_EQ(build_tray(app_, host_), std::nullopt);
  taken();
  std::lock_guard lock(app_.states.live.tray_items_lock);
  // Calls each kept setter with the label of the purpose it is stored under. If the two were
  // swapped, the ids and the texts in the lines below would no longer match.
  for (const auto& [purpose, set_text] : app_.states.live.tray_items) set_text(tray_label(app_.state, purpose));
  EXPECT_EQ(taken(), (std::vector<std::string>{"text grab Grab text from screen (Ctrl+Alt+G)",
                                               "text ask Ask a question (Ctrl+Alt+A)"}));
}

TEST_F(TrayMenu, PauseTwiceReturnsToTheStartWithoutCountingAsUse) {
  ASSERT_EQ(build_tray(app_, host_), std::nullopt);
  taken();
  shell_.taken_log();
  {
    // The block releases the lock before the item is chosen, because pausing clears this same
    // flag. It starts as true so that the reset can be seen.
    std::lock_guard lock(app_.state.paused_said_lock);
    app_.state.paused_said = true;
  }

  host_.chosen("pause");
  EXPECT_TRUE(app_.state.settings.paused);
  // Reads the file back, which proves that the pause was saved and not only changed in memory.
  EXPECT_TRUE(load_settings(app_.state.settings_path)->paused);
  EXPECT_EQ(taken(), (std::vector<std::string>{"text pause Resume Corvanth", "tooltip Corvanth (paused)"}));
  EXPECT_EQ(settings_events(), std::vector<bool>{true});
  EXPECT_FALSE(app_.state.paused_said) << "the next refused selection says paused afresh";

  host_.chosen("pause");
  EXPECT_FALSE(app_.state.settings.paused);
  EXPECT_FALSE(load_settings(app_.state.settings_path)->paused);
  EXPECT_EQ(taken(), (std::vector<std::string>{"text pause Pause Corvanth", "tooltip Corvanth"}));
  EXPECT_EQ(settings_events(), std::vector<bool>{false});
  // Open sets this flag in the next test; pausing and resuming from the tray must leave it alone.
  EXPECT_FALSE(app_.states.updates.used.load());
}

TEST_F(TrayMenu, OpenCountsAsUseQuitEndsAndUnknownItemsDoNothing) {
  ASSERT_EQ(build_tray(app_, host_), std::nullopt);
  shell_.handles.emplace("settings", std::nullopt);
  shell_.taken_log();
  // An id the handler does not know must send nothing to the shell, so the log is still empty
  // before the known items are tried.
  host_.chosen("nothing-here");
  EXPECT_TRUE(shell_.taken_log().empty());
  host_.chosen("open");
  EXPECT_EQ(shell_.taken_log(), (std::vector<std::string>{"show settings", "focus settings"}));
  EXPECT_TRUE(app_.states.updates.used.load());
  host_.chosen("quit");
  EXPECT_EQ(shell_.taken_log(), std::vector<std::string>{"quit"});
}

// Lines the program sent to one window's event: "note:show" payloads, "activity" messages.
std::vector<std::string> sent(const std::vector<std::string>& log, const std::string& prefix) {
  // Returns the payloads without the prefix and in log order, so one comparison checks both the
  // count and the content.
  std::vector<std::string> found;
  for (const std::string& line : log)
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

TEST_F(TrayMenu, AReadWhereCorvanthIsOffAndAPausedPressShowTheNote) {
  // Runs thread bodies at once on the calling thread, so the note and the activity line are
  // already in the log when spawn_read returns.
  app_.start_thread = [](std::function<void()> body) { body(); };
  app_.state.settings.excluded_apps = {"gedit"};
  // The name differs from the excluded entry in case and by a trailing space and must still match
  // it. The note shows it tidied as "Gedit", while the activity line carries it as the desktop
  // gave it.
  fakes_.desktop.facts.app = "GEdit ";
  shell_.taken_log();
  spawn_read(read_flow(app_), true);
  auto log = shell_.taken_log();
  EXPECT_EQ(sent(log, "emit note note:show "),
            std::vector<std::string>{R"({"generation":1,"message":"Corvanth is off in Gedit","buttons":[)"
                                     R"({"choice":"turnOn","label":"Turn on here"},{"choice":"once","label":"Just this once"}]})"});
  EXPECT_EQ(sent(log, "emit settings activity "),
            std::vector<std::string>{R"({"shown":false,"app":"GEdit ","message":"Corvanth is off in this app, so nothing was read."})"});
  EXPECT_TRUE(fakes_.keyboard.batches.empty()) << "nothing was copied";

  // The pause is tested before the app is looked at: the activity line names no app, and the note
  // offers only to turn back on. It is the second note, hence generation 2.
  app_.state.settings.paused = true;
  ShortcutPress press = shortcut_press(app_);
  press.start_thread = [](std::function<void()> body) { body(); };
  on_shortcut(press, hotkey_chord(app_.state.settings.shortcuts.read));
  log = shell_.taken_log();
  EXPECT_EQ(sent(log, "emit note note:show "),
            std::vector<std::string>{
                R"({"generation":2,"message":"Corvanth is paused","buttons":[{"choice":"turnOn","label":"Turn back on"}]})"});
  EXPECT_EQ(sent(log, "emit settings activity "),
            std::vector<std::string>{R"({"shown":false,"app":"","message":"Corvanth is paused."})"});
}

TEST(TrayPausedState, TextsByPauseAndWindowsBuild) {
  // The short tooltip "Paused" starts at build 22000, so 21999 still gets the long one. Without a
  // build number the long one is used, and when not paused the build makes no difference.
  struct Case {
    std::optional<std::uint32_t> build;
    bool paused;
    PausedTexts texts;
  } cases[] = {
      {22000, true, {"Resume Corvanth", "Paused"}},
      {22631, true, {"Resume Corvanth", "Paused"}},
      {21999, true, {"Resume Corvanth", "Corvanth (paused)"}},
      {19045, true, {"Resume Corvanth", "Corvanth (paused)"}},
      {std::nullopt, true, {"Resume Corvanth", "Corvanth (paused)"}},  // unreadable, or not Windows
      {22000, false, {"Pause Corvanth", "Corvanth"}},
      {std::nullopt, false, {"Pause Corvanth", "Corvanth"}},
  };
  for (const Case& c : cases) {
    Tray tray;
    int reads = 0;
    // Counts the reads. The second call below asks for the opposite state on the same tray and
    // must use the remembered build, even when the answer was that there is none.
    tray.windows_build = [&] {
      ++reads;
      return c.build;
    };
    EXPECT_EQ(tray_paused_texts(tray, c.paused), c.texts) << c.build.value_or(0);
    EXPECT_EQ(tray_paused_texts(tray, !c.paused).item, c.paused ? "Pause Corvanth" : "Resume Corvanth");
    EXPECT_EQ(reads, 1) << "the build is read once per run";
  }
}

TEST(TrayPausedState, NothingIsShownBeforeTheTrayIsKept) {
  Tray tray;
  tray.windows_build = [] { return std::nullopt; };
  show_paused_state(tray, true);  // no tray yet: nothing to set, nothing breaks
  AppState state;
  state.settings.paused = true;
  std::vector<std::string> set;
  // Keeping the tray applies the current pause at once, the item's text first and the tooltip
  // second, so a program started while paused does not show the wrong state.
  keep_tray(tray, state, [&](std::string text) { set.push_back(text); }, [&](std::string text) { set.push_back(text); });
  EXPECT_EQ(set, (std::vector<std::string>{"Resume Corvanth", "Corvanth (paused)"}));
}

}  // namespace
}  // namespace corvanth
