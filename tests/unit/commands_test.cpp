/*
 * Pins the contract between the pages and the command dispatcher: the command table, how arguments
 * are read, where a body runs and how a reply is settled. A message names a command; the
 * dispatcher looks it up, reads what the command needs, runs the registered body at once or
 * through the task runner, and settles the reply with the answer or a refusal. The task runner is
 * a function each test supplies, so tasks can run inline or wait in a queue. RecordingReply counts
 * how often it was settled.
 */
#include "dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "bridge/request.h"
#include "recording_reply.h"

namespace corvanth {
namespace {

// The page contract: every command with its page argument keys and where it runs.
const char* kContract = R"(sign_in - main
sign_out - main
get_account - main
api_access - task
plan_status - task
app_consents - task
voice_catalog - task
privacy_notice - task
history_choices - task
save_history_choices body task
get_settings - main
save_settings settings main
open_setup - main
open_page page main
open_settings - main
session_problem - main
app_names programs main
extension_note - main
replace_selection text,html task
shortcut_names - main
shortcut_list - main
pause_shortcuts - main
resume_shortcuts - main
change_shortcut purpose,pressed,anyway main
shortcut_missed pressed main
pill_clicked - main
pill_menu open main
pill_measured width main
pill_action action main
note_current - main
note_fit generation,width,height main
note_choice choice,generation main
player_fit width,height,bubble main
player_drag press main
player_dropped - main
player_closed pressedElsewhere main
player_pinned pinned main
player_painted stages,selection main
player_preferences - main
save_player_preferences preferences,merge main
selection_private selection task
ask_shown generation main
ask_peek generation,id task
ask_content generation,ids task
close_card - main
snip_current - main
snip_ready generation main
snip_done monitor,x,y,width,height main
snip_cancel - main
picture_read generation,text main
picture_failed generation,code,message main
update_status - main
check_for_updates - task
install_update - main
update_now - main
report_error report main
take_error_reports - main
)";

// Each contract line is three tokens split at white space, and the dash keeps the middle one
// filled for commands without page arguments. Order counts: line n must match table entry n, so a
// new command needs its line at the same place as its entry, and the counts of 57 raised.
TEST(CommandTable, MatchesThePageContractExactly) {
  std::istringstream lines(kContract);
  std::string name, keys, runs;
  std::size_t index = 0;
  std::set<std::string> seen;
  while (lines >> name >> keys >> runs) {
    // This is an ASSERT because the next line would index past the table if the contract had more
    // lines.
    ASSERT_LT(index, command_table().size());
    const CommandSpec& spec = command_table()[index++];
    EXPECT_EQ(spec.name, name);
    std::string actual;
    for (std::size_t i = 0; i < spec.arg_count; ++i) actual += (i ? "," : "") + std::string(spec.args[i].key);
    EXPECT_EQ(actual.empty() ? "-" : actual, keys) << name;
    EXPECT_EQ(spec.runs == Runs::Main ? "main" : "task", runs) << name;
    // Addresses are compared: the lookup must return the table's own entry, not an equal one.
    EXPECT_EQ(find_command(name), &spec);
    seen.insert(name);
  }
  // The three counts differ in what they catch: index shows that the whole contract was read, the
  // table size that no entry is left over, and the set that no name occurs twice.
  EXPECT_EQ(index, 57u);
  EXPECT_EQ(command_table().size(), 57u);
  EXPECT_EQ(seen.size(), 57u);
}

TEST(CommandTable, NamesMatchExactlyAndCaseSensitively) {
  // There is no trimming, case folding or prefix matching: app_name must not find app_names.
  for (const char* name : {"App_names", "APP_NAMES", "app_names ", " app_names", "appnames", "", "app_name"})
    EXPECT_EQ(find_command(name), nullptr) << name;
}

// A dispatcher with a recording body for every command; tasks run at once.
struct Harness {
  // A task runs before handle returns, so a test can look at the reply at once.
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  std::map<std::string, std::vector<Json>> calls;
  Harness() {
    for (const CommandSpec& spec : command_table()) {
      std::string name(spec.name);
      // The body captures this, so a Harness must not be copied or moved once built. Only the
      // arguments of the last call to a name are kept.
      dispatcher.set_body(name, [this, name](const Call& call) {
        calls[name] = call.args;
        return Answer::ok("ran");
      });
    }
  }
  std::shared_ptr<RecordingReply> send(std::string name, std::variant<Json, Bytes> payload,
                                       std::optional<std::string> window = "player") {
    auto reply = std::make_shared<RecordingReply>();
    dispatcher.handle(Message{std::move(name), std::move(payload), std::move(window), reply});
    return reply;
  }
};

TEST(Dispatch, UnknownCommandIsRefusedByName) {
  Harness h;
  auto reply = h.send("Get_settings", Json::object());
  EXPECT_EQ(reply->settled, 1);
  EXPECT_TRUE(reply->refused);
  EXPECT_EQ(reply->value, "Command Get_settings not found");
}

TEST(Dispatch, CommandWithoutABodyYetIsNotFound) {
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  auto reply = std::make_shared<RecordingReply>();
  // invoke_handler only reports that nothing handled the name and leaves the reply open; handle
  // goes on to refuse it.
  EXPECT_FALSE(dispatcher.invoke_handler(Message{"get_settings", Json::object(), "settings", reply}));
  EXPECT_EQ(reply->settled, 0);  // the shell answers for an unhandled name
  dispatcher.handle(Message{"get_settings", Json::object(), "settings", reply});
  EXPECT_EQ(reply->value, "Command get_settings not found");
}

TEST(Dispatch, ArgumentCases) {
  struct Case {
    const char* command;
    Json args;
    const char* refusal;  // nullptr: the body runs
  };
  // The keys pressedElsewhere and pressed are optional, so a missing key and null both pass, and
  // an extra key is ignored. For the required pinned, missing and null are refused with different
  // messages. A generation is an unsigned 64-bit number: -1 is an invalid value, 3.5 an invalid
  // type, and 18446744073709551615, the largest, is accepted.
  const Case cases[] = {
      {"player_closed", Json::object(), nullptr},
      {"player_closed", {{"pressedElsewhere", nullptr}}, nullptr},
      {"player_closed", {{"pressedElsewhere", true}, {"extra", 1}}, nullptr},
      {"change_shortcut", {{"purpose", "read"}, {"pressed", nullptr}, {"anyway", false}}, nullptr},
      {"change_shortcut", {{"purpose", "read"}, {"anyway", false}}, nullptr},
      {"player_pinned", Json::object(),
       "invalid args `pinned` for command `player_pinned`: command player_pinned missing required key pinned"},
      {"player_pinned", {{"pinned", nullptr}},
       "invalid args `pinned` for command `player_pinned`: invalid type: null, expected a boolean"},
      {"player_pinned", {{"pinned", "yes"}},
       "invalid args `pinned` for command `player_pinned`: invalid type: string \"yes\", expected a boolean"},
      {"app_names", {{"programs", "excel"}},
       "invalid args `programs` for command `app_names`: invalid type: string \"excel\", expected a sequence"},
      {"app_names", {{"programs", {"excel", 3}}},
       "invalid args `programs` for command `app_names`: invalid type: integer `3`, expected a string"},
      {"ask_shown", {{"generation", -1}},
       "invalid args `generation` for command `ask_shown`: invalid value: integer `-1`, expected u64"},
      {"ask_shown", {{"generation", 3.5}},
       "invalid args `generation` for command `ask_shown`: invalid type: floating point `3.5`, expected u64"},
      {"ask_shown", {{"generation", 18446744073709551615ull}}, nullptr},
      {"pill_measured", {{"width", 12}}, nullptr},
      {"player_drag", {{"press", {{"x", 1}}}},
       "invalid args `press` for command `player_drag`: missing field `y`"},
      {"save_settings", {{"settings", true}},
       "invalid args `settings` for command `save_settings`: invalid type: boolean `true`, expected struct Settings"},
      // The first failure wins and later keys are not read.
      {"note_fit", {{"generation", "x"}},
       "invalid args `generation` for command `note_fit`: invalid type: string \"x\", expected u64"},
  };
  for (const Case& c : cases) {
    // A new harness for each case, so a body run in one cannot pass for a run in the next.
    Harness h;
    auto reply = h.send(c.command, c.args);
    EXPECT_EQ(reply->settled, 1) << c.command << " " << c.args;
    if (c.refusal) {
      EXPECT_TRUE(reply->refused) << c.args;
      EXPECT_EQ(reply->value, c.refusal);
      EXPECT_FALSE(h.calls.count(c.command)) << "the body must not run for " << c.args;
    } else {
      EXPECT_FALSE(reply->refused) << c.command << " " << c.args << " " << reply->value;
      EXPECT_TRUE(h.calls.count(c.command));
    }
  }
}

TEST(Dispatch, OptionalArgumentsReadAsNone) {
  Harness h;
  h.send("change_shortcut", Json{{"purpose", "ask"}, {"anyway", true}});
  // The body gets one value for each declared key, in table order, whatever the page sent: pressed
  // was left out, so slot 1 is null and anyway stays in slot 2.
  ASSERT_EQ(h.calls["change_shortcut"].size(), 3u);
  EXPECT_TRUE(h.calls["change_shortcut"][1].is_null());
  EXPECT_EQ(h.calls["change_shortcut"][2], true);
}

TEST(Dispatch, BytesPayloadIsRefusedForCommandsThatReadArguments) {
  Harness h;
  // The payload's kind matters only when an argument is read from it, which is why get_settings
  // below accepts bytes.
  auto reply = h.send("open_page", Bytes{{1, 2, 3}});
  EXPECT_EQ(reply->value,
            "invalid args `page` for command `open_page`: command open_page expected a value for key page but the "
            "IPC call used a bytes payload");
  EXPECT_FALSE(h.calls.count("open_page"));
  // A command that reads no page argument does not care.
  EXPECT_FALSE(h.send("get_settings", Bytes{{1}})->refused);
}

TEST(Dispatch, WindowArgumentMustComeFromAWebView) {
  Harness h;
  // This command takes no page arguments but needs the calling window, which is not one of its
  // table keys. Only the start of the message is compared, so the wording after it may change.
  auto reply = h.send("take_error_reports", Json::object(), std::nullopt);
  EXPECT_TRUE(reply->refused);
  EXPECT_EQ(reply->value.get<std::string>().rfind("invalid args `window` for command `take_error_reports`: ", 0), 0u);
}

TEST(Dispatch, TaskCommandsRunOnTheTaskRunnerAndSettleOnce) {
  std::vector<std::function<void()>> queued;
  // Jobs are queued instead of run, so the time between handling and answering can be observed.
  Dispatcher dispatcher{[&](std::function<void()> job) { queued.push_back(std::move(job)); }};
  dispatcher.set_body("api_access", [](const Call&) { return Answer::ok(Json{{"token", nullptr}}); });
  dispatcher.set_body("get_account", [](const Call&) { return Answer::ok(1); });
  auto task_reply = std::make_shared<RecordingReply>();
  EXPECT_TRUE(dispatcher.invoke_handler(Message{"api_access", Json::object(), "player", task_reply}));
  EXPECT_EQ(task_reply->settled, 0);  // handled at once, answered when the task ends
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_EQ(task_reply->settled, 1);
  auto main_reply = std::make_shared<RecordingReply>();
  EXPECT_TRUE(dispatcher.invoke_handler(Message{"get_account", Json::object(), "settings", main_reply}));
  EXPECT_EQ(main_reply->settled, 1);
  // Still the one job: the main command ran inside invoke_handler and did not go through the
  // runner.
  EXPECT_EQ(queued.size(), 1u);
}

TEST(Dispatch, ABodyThatThrowsStillAnswersThePage) {
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  // The exception must not escape from handle: it becomes a single refusal, as otherwise the page
  // would wait for a reply that never comes.
  dispatcher.set_body("get_account", [](const Call&) -> Answer { throw std::runtime_error("boom"); });
  auto reply = std::make_shared<RecordingReply>();
  dispatcher.handle(Message{"get_account", Json::object(), "settings", reply});
  EXPECT_EQ(reply->settled, 1);
  EXPECT_TRUE(reply->refused);
}

}  // namespace
}  // namespace corvanth
