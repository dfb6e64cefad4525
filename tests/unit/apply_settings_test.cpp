// get_settings, save_settings and apply_settings, through the command
// dispatch, with a shell that records what the windows were sent.
#include "settings/apply_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>

#include "acting_as_nobody.h"
#include "bridge/request.h"
#include "dispatch/dispatcher.h"
#include "recording_reply.h"
#include "recording_shell.h"
#include "settings_scratch_folder.h"
#include "shell/shell.h"
#include "updates/updates.h"

namespace corvanth {
namespace {

namespace fs = std::filesystem;

class ApplySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.settings_path = folder_ / "data" / "settings.json";
    state_.first_launch = true;
    state_.show_paused_state = [this](bool paused) { paused_shown_.push_back(paused); };
    install_settings_commands(dispatcher_, state_, shell_, updates_);
  }

  std::shared_ptr<RecordingReply> call(const char* name, Json args = Json::object()) {
    auto reply = std::make_shared<RecordingReply>();
    dispatcher_.handle(Message{name, std::move(args), "settings", reply});
    EXPECT_TRUE(reply->settled) << name;
    return reply;
  }
  std::vector<Sent> events(std::string_view event) const {
    std::vector<Sent> found;
    for (const Sent& sent : shell_.sent())
      if (sent.event == event) found.push_back(sent);
    return found;
  }
  std::string file() const {
    std::ifstream in(state_.settings_path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  Settings stored() {
    std::lock_guard lock(state_.settings_lock);
    return state_.settings;
  }

  RecordingShell shell_;
  AppState state_;
  Updates updates_;
  Dispatcher dispatcher_{[](std::function<void()> job) { job(); }};
  testing_support::ScratchFolder scratch_;
  const fs::path folder_ = scratch_.path();
  std::vector<bool> paused_shown_;
};

TEST_F(ApplySettings, FirstLaunchUntilTheFirstApply) {
  auto before = call("get_settings");
  EXPECT_EQ(before->value, Json::parse(loaded_settings_json({Settings{}, true})));
  EXPECT_FALSE(fs::exists(state_.settings_path));

  Settings changed;
  changed.delay_ms = 450;
  apply_settings(state_, shell_, changed);
  EXPECT_EQ(state_.live_delay_ms->load(), 450u);
  EXPECT_EQ(file(), write_settings_pretty(changed));
  EXPECT_EQ(call("get_settings")->value, Json::parse(loaded_settings_json({changed, false})));
}

TEST_F(ApplySettings, SaveNeverChangesTheShortcuts) {
  Settings current;
  current.shortcuts = normalize_shortcuts("Ctrl+Alt+Q", std::nullopt, std::nullopt, {"Ctrl+Alt+Q"});
  state_.settings = current;

  Json incoming = Json::parse(write_settings_compact(Settings{}));
  incoming["minChars"] = 7;
  incoming["shortcuts"] = {{"read", "Ctrl+Alt+W"}, {"ask", "Alt+Shift+F2"}, {"keptAfterWarning", {"Ctrl+Alt+W"}}};
  auto reply = call("save_settings", {{"settings", incoming}});

  Settings expected = current;
  expected.min_chars = 7;
  ASSERT_FALSE(reply->refused) << reply->value;
  EXPECT_EQ(reply->value, Json::parse(write_settings_compact(expected)));
  ASSERT_EQ(events("settings").size(), 1u);
  EXPECT_EQ(events("settings")[0].label, "settings");
  EXPECT_EQ(shell_.raw().back(), write_settings_compact(expected)) << "the event carries the compact form";
  EXPECT_EQ(file(), write_settings_pretty(expected));
  EXPECT_EQ(stored(), expected);
  EXPECT_TRUE(updates_.used.load());
}

TEST_F(ApplySettings, RefusedArgumentChangesNothing) {
  auto reply = call("save_settings", {{"settings", {{"delayMs", 300.5}, {"paused", true}}}});
  EXPECT_TRUE(reply->refused);
  EXPECT_EQ(reply->value,
            "invalid args `settings` for command `save_settings`: invalid type: floating point `300.5`, expected u64");
  EXPECT_FALSE(updates_.used.load());
  EXPECT_TRUE(shell_.sent().empty());
  EXPECT_FALSE(fs::exists(state_.settings_path));
  EXPECT_EQ(stored(), Settings{});
  EXPECT_TRUE(paused_shown_.empty());
}

// settings.json cannot be written: the user hears why, a caught error is
// recorded, and the change is still in force for the run, but the settings
// window's save is refused with the same sentence, so it never shows saved.
TEST_F(ApplySettings, FailedWriteIsToldTheSaveRefusedAndTheRecordStillApplies) {
  struct Setup {
    const char* name;
    void (*make)(const fs::path& data);
    const char* why;     // part of the reason told
    std::size_t events;  // a folder in the file's place is also told as unreadable first
  };
  const Setup setups[] = {
      {"a file where the folder should be", [](const fs::path& data) { std::ofstream(data) << "x"; }, "(os error ", 2},
      {"a read-only folder",
       [](const fs::path& data) {
         fs::create_directory(data);
         fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
       },
       "(os error ", 2},
      {"a folder where settings.json should be",
       [](const fs::path& data) { fs::create_directories(data / "settings.json"); }, "it is a folder", 3},
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    std::optional<testing_support::ActingAsNobody> unprivileged;  // root writes anyway
    if (std::string_view(setup.name) == "a read-only folder") unprivileged.emplace(folder_);
    const fs::path data = folder_ / "data";
    std::error_code ignored;
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(data, ignored);
    setup.make(data);
    const std::size_t sent_before = shell_.sent().size();

    Json incoming = Json::parse(write_settings_compact(Settings{}));
    incoming["paused"] = true;
    testing::internal::CaptureStderr();
    auto reply = call("save_settings", {{"settings", incoming}});
    const std::string diagnostics = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(stored().paused);
    EXPECT_EQ(call("get_settings")->value["settings"]["paused"], true);
    const std::vector<Sent> all = shell_.sent();
    const std::vector<Sent> sent(all.begin() + static_cast<std::ptrdiff_t>(sent_before), all.end());
    ASSERT_EQ(sent.size(), setup.events);
    if (setup.events == 3) {
      EXPECT_EQ(sent[0].event, "activity");
      EXPECT_NE(sent[0].payload["message"].get<std::string>().find("settings.json"), std::string::npos);
    }
    const Sent& told = sent[sent.size() - 2];
    EXPECT_EQ(told.label, "settings");
    EXPECT_EQ(told.event, "activity");
    EXPECT_EQ(told.payload["shown"], false);
    EXPECT_EQ(told.payload["app"], "");
    const std::string line = told.payload["message"];
    EXPECT_EQ(line.rfind("Your choices couldn't be saved: ", 0), 0u) << line;
    EXPECT_NE(line.find(setup.why), std::string::npos) << line;
    EXPECT_EQ(sent.back().event, "settings");
    EXPECT_EQ(sent.back().payload["paused"], true);
    EXPECT_TRUE(reply->refused) << "the window is told the change was not saved";
    EXPECT_EQ(reply->value, line);
    EXPECT_EQ(diagnostics.rfind("CORVANTH_ERROR caught in native (settings_save): ", 0), 0u) << diagnostics;
    std::lock_guard lock(state_.first_launch_lock);
    EXPECT_FALSE(state_.first_launch);
  }
}

// A settings.json that cannot be read gives the defaults as before, but is
// never lost: a copy is kept beside it at the start and told, a file that
// stays unreadable is kept once, a copy is never written over, and a file
// that cannot even be copied is never written over either.
TEST_F(ApplySettings, AFileThatCannotBeReadIsKeptAsideAndTold) {
  using namespace std::chrono;
  const sys_days day = year(2026) / 5 / 20;
  const fs::path data = state_.settings_path.parent_path();
  fs::create_directories(data);
  const std::string original = "{\n  \"paused\": true,\n  \"delayMs\": \"fast\",\n  \"excludedApps\": [\"winword\"]\n}";
  std::ofstream(state_.settings_path, std::ios::binary) << original;
  const auto read_file = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(data)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::string told =
      "Corvanth couldn't read settings.json, so it kept it as settings.json.unreadable-2026-05-20 and uses its "
      "default settings: invalid type: string \"fast\", expected u64 at line 3 column 19";

  load_settings_state(state_, state_.settings_path, day + hours(9));
  EXPECT_TRUE(shell_.activity().empty()) << "told once the settings window is there";
  tell_settings_file_problem(state_, shell_);
  EXPECT_EQ(stored(), Settings{}) << "every field takes its default";
  EXPECT_EQ(call("get_settings")->value["firstLaunch"], false) << "no welcome";
  EXPECT_EQ(read_file(data / "settings.json.unreadable-2026-05-20"), original);
  EXPECT_EQ(settings_file_problem(state_), told);
  EXPECT_EQ(shell_.activity(), std::vector<std::string>{told});

  // A second start with the same file keeps no second copy.
  load_settings_state(state_, state_.settings_path, day + days(1));
  EXPECT_EQ(names(), (std::vector<std::string>{"settings.json", "settings.json.unreadable-2026-05-20"}));
  EXPECT_EQ(settings_file_problem(state_), told);

  // The first write goes over the original, which is kept whole.
  Settings changed;
  changed.paused = true;
  apply_settings(state_, shell_, changed);
  EXPECT_EQ(read_file(state_.settings_path), write_settings_pretty(changed));
  EXPECT_EQ(read_file(data / "settings.json.unreadable-2026-05-20"), original);
  EXPECT_EQ(names().size(), 2u);

  // A bad hand edit while Corvanth runs is kept too, under a name of its own.
  const std::string edited = "{\"paused\": tru";
  std::ofstream(state_.settings_path, std::ios::binary | std::ios::trunc) << edited;
  apply_settings(state_, shell_, Settings{});
  ASSERT_EQ(names().size(), 3u);
  const std::string second = names()[2];
  EXPECT_EQ(second.rfind("settings.json.unreadable-", 0), 0u) << second;
  EXPECT_EQ(read_file(data / second), edited);
  EXPECT_EQ(read_file(data / "settings.json.unreadable-2026-05-20"), original) << "a copy is never written over";
  EXPECT_EQ(shell_.activity().size(), 2u);
  EXPECT_NE(shell_.activity().back().find("kept it as " + second), std::string::npos) << shell_.activity().back();

  // One that cannot be read nor copied (no permission) is never written over.
  std::ofstream(state_.settings_path, std::ios::binary | std::ios::trunc) << original;
  fs::permissions(state_.settings_path, fs::perms::none);
  {
    testing_support::ActingAsNobody unprivileged(folder_);  // root reads anything
    testing::internal::CaptureStderr();
    apply_settings(state_, shell_, changed);
    testing::internal::GetCapturedStderr();
  }
  fs::permissions(state_.settings_path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(state_.settings_path), original);
  EXPECT_EQ(names().size(), 3u);
  EXPECT_EQ(shell_.activity().back(),
            "Your choices couldn't be saved: settings.json could not be read, and no copy of it could be kept");
  EXPECT_EQ(settings_file_problem(state_)->rfind("Corvanth couldn't read settings.json and uses its default settings; "
                                                 "it won't write over the file before a copy of it can be kept (",
                                                 0),
            0u)
      << *settings_file_problem(state_);
}

// A settings.json past the limits of a save would lock the settings window
// (each of its saves refused): it is kept aside and told as any unreadable
// file, and the window saves again. One that starts with a byte-order mark
// is no JSON either: kept aside too, the defaults used, and a write leaves
// no mark.
TEST_F(ApplySettings, AFilePastTheLimitsOrWithAByteOrderMarkIsKeptAside) {
  using namespace std::chrono;
  const fs::path data = state_.settings_path.parent_path();
  fs::create_directories(data);
  std::string many = "{\"paused\": true, \"excludedApps\": [";
  for (int i = 0; i < 1501; ++i) many += (i ? ", \"program" : "\"program") + std::to_string(i) + "\"";
  many += "]}";
  std::ofstream(state_.settings_path, std::ios::binary) << many;
  load_settings_state(state_, state_.settings_path, sys_days(year(2026) / 5 / 20) + hours(9));
  tell_settings_file_problem(state_, shell_);
  EXPECT_EQ(stored(), Settings{});
  EXPECT_EQ(shell_.activity(),
            std::vector<std::string>{"Corvanth couldn't read settings.json, so it kept it as "
                                     "settings.json.unreadable-2026-05-20 and uses its default settings: invalid "
                                     "length 1501, expected at most 1000 programs at line 1 column " +
                                     std::to_string(many.size() - 1)});
  Json record = call("get_settings")->value["settings"];
  record["paused"] = true;
  auto saved = call("save_settings", {{"settings", record}});
  EXPECT_FALSE(saved->refused) << saved->value;
  EXPECT_TRUE(stored().paused);

  std::ofstream(state_.settings_path, std::ios::binary | std::ios::trunc)
      << "\xEF\xBB\xBF{\n  \"excludedApps\": [\"winword\"]\n}";
  load_settings_state(state_, state_.settings_path, sys_days(year(2026) / 5 / 21) + hours(9));
  EXPECT_EQ(stored(), Settings{});
  Settings next = stored();
  next.paused = true;
  apply_settings(state_, shell_, next);
  EXPECT_EQ(file(), write_settings_pretty(next));
  EXPECT_FALSE(file().starts_with("\xEF\xBB\xBF"));
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(data)) kept += entry.path().filename() != "settings.json";
  EXPECT_EQ(kept, 2u) << "the file with the mark was kept aside as well";
}

TEST_F(ApplySettings, PausedChangeClearsPausedSaidAndTheTrayAlwaysFollows) {
  auto set_said = [&] {
    std::lock_guard lock(state_.paused_said_lock);
    state_.paused_said = true;
  };
  auto said = [&] {
    std::lock_guard lock(state_.paused_said_lock);
    return state_.paused_said;
  };
  Settings paused;
  paused.paused = true;

  set_said();
  apply_settings(state_, shell_, Settings{});  // paused unchanged (false)
  EXPECT_TRUE(said());
  apply_settings(state_, shell_, paused);  // false → true
  EXPECT_FALSE(said());
  set_said();
  apply_settings(state_, shell_, paused);  // the same record again: rewritten and sent again
  EXPECT_TRUE(said());
  apply_settings(state_, shell_, Settings{});  // true → false
  EXPECT_FALSE(said());

  EXPECT_EQ(paused_shown_, (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(events("settings").size(), 4u);
}

TEST_F(ApplySettings, TheTrayHearsAfterTheRecordAndBeforeTheWindow) {
  Settings next;
  next.paused = true;
  bool checked = false;
  state_.show_paused_state = [&](bool paused) {
    EXPECT_TRUE(paused);
    EXPECT_EQ(stored(), next) << "the record is replaced first";
    EXPECT_TRUE(events("settings").empty()) << "the window hears last";
    checked = true;
  };
  EXPECT_EQ(apply_settings(state_, shell_, next).settings, next);
  EXPECT_TRUE(checked);
  EXPECT_EQ(events("settings").size(), 1u);
}

// Pages get the record's own key order, byte for byte, as the "settings" event does.
TEST_F(ApplySettings, AnswersKeepTheRecordsKeyOrder) {
  EXPECT_EQ(call("get_settings")->text, loaded_settings_json({Settings{}, true}));
  Settings next;
  next.min_chars = 5;
  auto reply = call("save_settings", {{"settings", Json::parse(write_settings_compact(next))}});
  EXPECT_EQ(reply->text, write_settings_compact(next));
  EXPECT_EQ(shell_.raw().back(), reply->text);
}

// A key named twice in the page's own text is refused by the strict reader,
// although a JSON parser would keep only the last one.
TEST_F(ApplySettings, AKeyNamedTwiceInThePagesTextIsRefused) {
  auto parsed = parse_bridge_request(R"({"name":"save_settings","args":{"settings":{"paused":false,"paused":true}}})");
  ASSERT_TRUE(std::holds_alternative<BridgeRequest>(parsed));
  auto& request = std::get<BridgeRequest>(parsed);
  auto reply = std::make_shared<RecordingReply>();
  dispatcher_.handle(Message{request.name, std::move(request.payload), "settings", reply, request.source});
  EXPECT_TRUE(reply->refused);
  EXPECT_EQ(reply->value, "invalid args `settings` for command `save_settings`: duplicate field `paused`");
  EXPECT_FALSE(stored().paused);
  EXPECT_FALSE(fs::exists(state_.settings_path));
}

// A page holds numbers exactly only up to 2^53 - 1: it is shown no larger
// one, and that one sent back leaves the stored value as it was; a record
// naming too many programs is refused whole.
TEST_F(ApplySettings, NumbersAPageCannotHoldStayAsStoredAndHugeRecordsAreRefused) {
  {
    std::lock_guard lock(state_.settings_lock);
    state_.settings.delay_ms = 18446744073709551615ULL;
    state_.settings.hide_after_ms = 9007199254740993ULL;
  }
  const Json shown = call("get_settings")->value["settings"];
  EXPECT_EQ(shown["delayMs"], kPageSafeInteger);
  EXPECT_EQ(shown["hideAfterMs"], kPageSafeInteger);
  Json back = shown;
  back["paused"] = true;
  back["minChars"] = 4;
  auto reply = call("save_settings", {{"settings", back}});
  ASSERT_FALSE(reply->refused) << reply->value;
  EXPECT_EQ(stored().delay_ms, 18446744073709551615ULL);
  EXPECT_EQ(stored().hide_after_ms, 9007199254740993ULL);
  EXPECT_EQ(stored().min_chars, 4u);
  EXPECT_NE(file().find("\"delayMs\": 18446744073709551615"), std::string::npos) << file();
  EXPECT_EQ(reply->value["delayMs"], kPageSafeInteger) << "the answer holds the page's form too";

  back["delayMs"] = 600;  // a number the page chose itself is taken
  call("save_settings", {{"settings", back}});
  EXPECT_EQ(stored().delay_ms, 600u);

  const std::string before = file();
  Json many = back;
  many["excludedApps"] = Json::array();
  for (int i = 0; i < 1001; ++i) many["excludedApps"].push_back("program" + std::to_string(i));
  auto refused = call("save_settings", {{"settings", many}});
  EXPECT_TRUE(refused->refused);
  EXPECT_EQ(refused->value, "invalid args `settings` for command `save_settings`: invalid length 1001, expected at most 1000 programs");
  Json long_name = back;
  long_name["excludedApps"] = Json::array({std::string(256, 'x')});
  EXPECT_TRUE(call("save_settings", {{"settings", long_name}})->refused);
  EXPECT_EQ(file(), before);
}

}  // namespace
}  // namespace corvanth
