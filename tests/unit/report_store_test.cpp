// The report store: merging, the run's budget and its split between windows
// and the native side, the owner-aware try of the crash hook, the two
// commands, report_caught, the web-process watcher, and reading back the
// report file at start.
//
// The process-wide store keeps its seen keys for the whole run, so the tests
// of the global functions drain it first and use few keys each; the budget
// itself is tested on stores of their own.
#include "errors/report_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "bridge/request.h"
#include "dispatch/dispatcher.h"
#include "errors/builders.h"
#include "errors/panic_hook.h"
#include "errors/report.h"
#include "errors/report_writer.h"
#include "errors/web_process_watch.h"
#include "recording_reply.h"
#include "recording_shell.h"
#include "settings_scratch_folder.h"

namespace corvanth {
namespace {

namespace fs = std::filesystem;

// The kind, source and code are fixed and there are no frames, so the message alone decides the
// key: "fault 1" and "fault 2" are two reports, while two calls with "fault 1" merge.
Report native(std::string message, std::uint32_t count = 1, std::uint64_t at_ms = 1) {
  return Report{ReportKind::Caught, "native", "c", std::move(message), {}, at_ms, count};
}

// The counterpart that counts against the windows' share of the budget. A different source makes a
// different key even for the same message.
Report from_window(std::string message, std::string source = "pill") {
  return Report{ReportKind::JsError, std::move(source), std::nullopt, std::move(message), {}, 1, 1};
}

// Inserting is done under the store's lock, held here for the one call. The answer is true for a
// new report that was kept; false means either merged or turned away, so tests look at the pending
// list to tell these apart.
bool insert(ReportStore& store, Report report) {
  ReportStore::Hold hold(store);
  return store.insert(std::move(report));
}

// Returns a copy made while the lock is held, so callers can inspect it after the lock is
// released.
std::vector<Report> pending(ReportStore& store) {
  ReportStore::Hold hold(store);
  return store.pending();
}

TEST(ReportStoreInsert, TwentyDistinctReportsThenNothingNewButRepeatsStillMerge) {
  ReportStore store;
  for (int i = 1; i <= 20; ++i) EXPECT_TRUE(insert(store, native("fault " + std::to_string(i)))) << i;
  EXPECT_FALSE(insert(store, native("fault 21")));
  // The key is already known, so this takes no new place: the count of the third report goes from
  // 1 to 1 + 4 = 5, which kept[2] shows below.
  EXPECT_FALSE(insert(store, native("fault 3", 4)));  // merged after the limit
  const auto kept = pending(store);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept[2].count, 5u);
  EXPECT_EQ(kept.back().message, "fault 20");
}

// 999 + 5 would be 1004 and is held at 1000. The time stays that of the first report, 111, through
// both merges.
TEST(ReportStoreInsert, CountsSaturateAtAThousandAndTheFirstReportStays) {
  ReportStore store;
  EXPECT_TRUE(insert(store, native("m", 999, 111)));
  EXPECT_FALSE(insert(store, native("m", 5, 222)));
  EXPECT_EQ(pending(store)[0].count, 1000u);
  // Adding this to 1000 in 32 bits would wrap around to 999, so the limit has to be applied
  // without letting the sum overflow.
  EXPECT_FALSE(insert(store, native("m", 4'294'967'295u, 333)));
  EXPECT_EQ(pending(store)[0].count, 1000u);
  EXPECT_EQ(pending(store)[0].at_ms, 111u);
}

TEST(ReportStoreInsert, AReportTakenOnceIsNotReportedAgainInTheRun) {
  ReportStore store;
  EXPECT_TRUE(insert(store, native("once")));
  {
    // The block matters: the lock must be released before insert takes it again on the same
    // thread.
    ReportStore::Hold hold(store);
    EXPECT_EQ(store.take_pending().size(), 1u);
  }
  // Taking empties the pending list but keeps the key on record, so the same fault is neither new
  // nor put back.
  EXPECT_FALSE(insert(store, native("once")));
  EXPECT_TRUE(pending(store).empty());
}

// Windows may take 12 keys; native reports always keep 8 of the 20 and may
// take every key left when windows used fewer.
TEST(ReportStoreInsert, PagesCannotUseUpTheBudgetOfALaterNativeFault) {
  ReportStore store;
  for (int i = 1; i <= 12; ++i) EXPECT_TRUE(insert(store, from_window("page " + std::to_string(i)))) << i;
  EXPECT_FALSE(insert(store, from_window("page 13")));
  // A failed web process counts as a window's report, although no page sent it, so it is refused
  // too once the twelve places are used.
  EXPECT_FALSE(insert(store, Report{ReportKind::WebviewFailed, "card", "render_process_exited", "w", {}, 1, 1}));
  // 12 window keys and 8 native ones fill all 20 places; the ninth native report finds none left.
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(insert(store, native("native " + std::to_string(i)))) << i;
  EXPECT_FALSE(insert(store, native("native 9")));
  EXPECT_FALSE(insert(store, from_window("page 1", "pill")));  // merges
  EXPECT_EQ(pending(store)[0].count, 2u);

  // The eight places are a minimum, not a limit: with no window reports, native ones take all 20,
  // and a window that comes later gets nothing.
  ReportStore natives_only;
  for (int i = 1; i <= 20; ++i) EXPECT_TRUE(insert(natives_only, native("n" + std::to_string(i))));
  EXPECT_FALSE(insert(natives_only, native("n21")));
  EXPECT_FALSE(insert(natives_only, from_window("late page")));
}

TEST(ReportStoreLock, TheTryNeverWaitsAndKnowsItsOwnThread) {
  ReportStore store;
  {
    ReportStore::Hold hold(store);
    EXPECT_TRUE(store.held_by_this_thread());
    // The try must know the owner before it touches the mutex, since trying to lock a std::mutex
    // the same thread already holds is undefined behaviour.
    ReportStore::TryHold again(store);  // would lock a mutex twice: refused instead
    EXPECT_FALSE(again.held());
  }
  EXPECT_FALSE(store.held_by_this_thread());

  // The first promise tells this thread that the other one has the lock, the second lets it go.
  // Without the first wait the try could run too early and succeed.
  std::promise<void> holding, release;
  std::thread other([&] {
    ReportStore::Hold hold(store);
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  {
    ReportStore::TryHold tried(store);
    EXPECT_FALSE(tried.held());
    // Ownership is about the calling thread: a lock held elsewhere must not count as this thread's
    // own.
    EXPECT_FALSE(store.held_by_this_thread());
  }
  // Must come before the join, because the other thread waits for it while holding the lock.
  release.set_value();
  other.join();
  ReportStore::TryHold free(store);
  EXPECT_TRUE(free.held());
}

// --- the process-wide store -------------------------------------------------

// One shell for the whole process: the store keeps the first it is given.
RecordingShell& shell() {
  // A static object, so it outlives each test and the store's use of it stays valid. Setting it
  // again on later calls changes nothing.
  static RecordingShell recording;
  set_report_shell(recording);
  return recording;
}

// The recorded events pile up over the whole process, so tests compare this number before and
// after a step instead of expecting a fixed value.
std::size_t player_events() {
  std::size_t count = 0;
  for (const Sent& sent : shell().sent())
    if (sent.label == "player" && sent.event == "player:errors" && sent.payload.is_null()) ++count;
  return count;
}

// One report folder for the whole process: the report path is set once.
const fs::path& report_folder() {
  static testing_support::ScratchFolder folder;
  // A static's initializer runs once, however many tests ask for the folder. The comma expression
  // gives it a value to store, and the folder above is built first, so its path is ready.
  static const bool set = (set_report_path(folder.path() / "error-report.json"), true);
  (void)set;
  return folder.path();
}

// Each test starts with nothing pending and a dispatcher of its own. Keys seen by earlier tests
// stay known, so a test needs a message, code or window not used before, or its report is dropped
// as a repeat.
class GlobalStore : public ::testing::Test {
 protected:
  void SetUp() override {
    shell();
    report_folder();
    take_error_reports("player");  // what earlier tests of this process left
    // Runs each job at once on the calling thread, so a command has finished and its reply is
    // settled when handle returns.
    dispatcher_ = std::make_unique<Dispatcher>([](std::function<void()> job) { job(); });
    install_error_commands(*dispatcher_);
  }

  // Sends a request the way a page's message would arrive: parsed from text, then handled under
  // the given window label. That label decides what the command may do.
  std::shared_ptr<RecordingReply> call(const std::string& window, const std::string& request_text) {
    auto parsed = parse_bridge_request(request_text);
    auto reply = std::make_shared<RecordingReply>();
    // Text that does not parse is a mistake in the test: it is marked as a failure, and the caller
    // gets a reply that was never settled.
    if (!std::holds_alternative<BridgeRequest>(parsed)) {
      ADD_FAILURE() << request_text;
      return reply;
    }
    auto& request = std::get<BridgeRequest>(parsed);
    dispatcher_->handle(Message{request.name, std::move(request.payload), window, reply, request.source});
    // A command must answer exactly once; a missing or a second answer fails here for every test
    // that uses call.
    EXPECT_EQ(reply->settled, 1);
    return reply;
  }

  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(GlobalStore, OnlyThePlayerWindowTakesAndItGetsTheDeviceFacts) {
  report_caught("replace_restore", "the clipboard stayed busy after the paste");
  // Another window gets a normal empty answer, not an error, and takes nothing away: the report
  // must still be there for the player further down. The label is compared with its case, so
  // "Player" is refused as well.
  auto from_settings = call("settings", R"({"name":"take_error_reports"})");
  EXPECT_EQ(from_settings->text, R"({"device":null,"reports":[]})");
  EXPECT_EQ(call("Player", R"({"name":"take_error_reports"})")->text, R"({"device":null,"reports":[]})");

  auto from_player = call("player", R"({"name":"take_error_reports"})");
  ASSERT_FALSE(from_player->refused);
  const Json& reports = from_player->value["reports"];
  ASSERT_EQ(reports.size(), 1u) << from_player->text;
  EXPECT_EQ(reports[0]["kind"], "caught");
  EXPECT_EQ(reports[0]["source"], "native");
  EXPECT_EQ(reports[0]["code"], "replace_restore");
  EXPECT_EQ(reports[0]["message"], "the clipboard stayed busy after the paste");
  // report_caught records the place of its caller, so the first frame names this test file.
  EXPECT_TRUE(reports[0]["frames"][0]["file"].get<std::string>().ends_with("report_store_test.cpp"));
  EXPECT_EQ(from_player->value["device"]["arch"], "x86_64");
  // The facts depend on the machine that runs the test, so the values are not compared, just that
  // both are known or both are null.
  EXPECT_EQ(from_player->value["device"]["osVersion"].is_null(), from_player->value["device"]["osBuild"].is_null());

  // The second take gets only what came in between.
  EXPECT_EQ(call("player", R"({"name":"take_error_reports"})")->value["reports"], Json::array());
}

TEST_F(GlobalStore, APageReportWritesItsLineAndTellsThePlayerWindowAForbiddenKindDoesNothing) {
  const std::size_t events_before = player_events();
  ::testing::internal::CaptureStderr();
  auto answered = call("pill", R"({"name":"report_error","args":{"report":{"kind":"js_error","code":null,)"
                               R"("message":"x is not a function","frames":[["pill/pill.js",3,9,"go"]]}}})");
  // A kind that pages may not use gets the same null answer as an accepted report, with no
  // refusal.
  auto forbidden = call("pill", R"({"name":"report_error","args":{"report":{"kind":"panic","message":"no"}}})");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answered->text, "null");
  EXPECT_EQ(forbidden->text, "null");
  EXPECT_FALSE(forbidden->refused);
  // The whole error output is compared, so this also shows that the forbidden report wrote no
  // line. The column and the function are not printed, but they stay in the stored frame.
  EXPECT_EQ(err, "CORVANTH_ERROR js_error in pill: x is not a function at pill/pill.js:3\n");
  EXPECT_EQ(player_events(), events_before + 1);

  const TakenReports taken = take_error_reports("player");
  ASSERT_EQ(taken.reports.size(), 1u);
  EXPECT_EQ(taken.reports[0].source, "pill");
  EXPECT_EQ(taken.reports[0].frames, (std::vector<Frame>{{"pill/pill.js", 3, 9, "go"}}));
}

// Well-formed requests whose argument does not read as a page report: a variant name as kind, null
// frames, an array that is too short, and no argument at all.
TEST_F(GlobalStore, AMalformedPageReportIsRefusedAndRecordsNothing) {
  for (const char* request : {
           R"({"name":"report_error","args":{"report":{"kind":"Panic","message":"m"}}})",
           R"({"name":"report_error","args":{"report":{"kind":"js_error","message":"m","frames":null}}})",
           R"({"name":"report_error","args":{"report":["js_error","m"]}})",
           R"({"name":"report_error","args":{}})",
       }) {
    SCOPED_TRACE(request);
    auto reply = call("card", request);
    EXPECT_TRUE(reply->refused);
    // Just the beginning is compared, since the reason after it differs from row to row.
    EXPECT_EQ(reply->value.get<std::string>().rfind("invalid args `report` for command `report_error`: ", 0), 0u)
        << reply->value;
  }
  EXPECT_TRUE(take_error_reports("player").reports.empty());
}

// The window label becomes the source and so part of the key. Two crashes of "card" make one
// report with count 2, the same crash in "settings" makes a second, and three failures raise two
// events.
TEST_F(GlobalStore, WebProcessFailuresMergePerWindow) {
  watch_web_processes(shell());
  const std::size_t events_before = player_events();
  const os::ProcessFailure crashed{1, 3, 0};
  shell().fail_web_process("card", crashed);
  shell().fail_web_process("card", crashed);
  shell().fail_web_process("settings", crashed);
  EXPECT_EQ(player_events(), events_before + 2);  // the merge raises nothing
  const TakenReports taken = take_error_reports("player");
  ASSERT_EQ(taken.reports.size(), 2u);
  EXPECT_EQ(taken.reports[0].source, "card");
  EXPECT_EQ(taken.reports[0].count, 2u);
  EXPECT_EQ(taken.reports[0].message, "WebView2 render process exited (crashed), exit code 0x00000000");
  EXPECT_EQ(taken.reports[1].source, "settings");
}

// The log counts failures apart from the store. The second is merged and the third is dropped
// because its report was taken, yet both still get a line with their number. The numbers start at
// one because no other test here fails the "note" window.
TEST_F(GlobalStore, APageThatKeepsFailingIsStillToldWithItsCountAndAHungPageThatAnswersAgainIsTold) {
  watch_web_processes(shell());
  const os::ProcessFailure crashed{1, 3, 0, os::kWebKit};
  const std::string first = "CORVANTH_ERROR webview_failed in note (render_process_exited): WebKit render process exited "
                            "(crashed), exit code 0x00000000";
  ::testing::internal::CaptureStderr();
  shell().fail_web_process("note", crashed);
  shell().fail_web_process("note", crashed);  // merged into the pending report
  take_error_reports("player");
  shell().fail_web_process("note", crashed);  // its like was taken: the store drops it
  // A different kind of failure has a count of its own, so its line carries no number.
  shell().fail_web_process("note", {2, 1, 0, os::kWebKit});
  shell().recover_web_process("note");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            first + "\n" + first + " (the 2nd time in this run)\n" + first + " (the 3rd time in this run)\n" +
                "CORVANTH_ERROR webview_failed in note (render_process_unresponsive): WebKit render process unresponsive "
                "(unresponsive), exit code 0x00000000\n"
                "Corvanth's pages answer again (the note window's page had stopped answering).\n");
}

TEST_F(GlobalStore, APanicReportIsDroppedWhileAnotherThreadHoldsTheLock) {
  std::promise<void> holding, release;
  std::thread other([&] {
    ReportStore::Hold hold(report_store());
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  // If this waited for the lock the test would hang, because the other thread lets go only after
  // the next statement.
  add_panic_report(native_report("while held", std::nullopt, 1, {}));  // returns at once
  release.set_value();
  other.join();
  add_panic_report(native_report("when free", std::nullopt, 1, {}));
  const TakenReports taken = take_error_reports("player");
  ASSERT_EQ(taken.reports.size(), 1u);
  EXPECT_EQ(taken.reports[0].message, "when free");
}

// The stored file holds a panic, so it may go only once a panic has been handed over. The first
// take carries just a caught report and must leave it; the second carries the panic and removes
// it.
TEST_F(GlobalStore, ATakeWithAPanicDeletesTheReportFileOnceAndOnlyThen) {
  const fs::path file = report_folder() / "error-report.json";
  std::ofstream(file) << "{}";
  report_caught("update_install", "the installer failed");
  take_error_reports("player");
  EXPECT_TRUE(fs::exists(file)) << "no panic among the reports";
  add_panic_report(native_report("a panic", std::nullopt, 1, {}));
  take_error_reports("player");
  EXPECT_FALSE(fs::exists(file));
  // From here on the file is missing. Both another take and a direct removal must cope with that.
  take_error_reports("player");  // already gone: nothing happens
  remove_stored_report();
}

// --- the report file at start ------------------------------------------------

std::string padded_report(std::size_t total_bytes, ReportKind kind = ReportKind::Panic, std::uint32_t count = 1) {
  // The default arguments give a valid stored panic. A total of 0 adds no padding; a larger one
  // fills up with spaces, so the size can grow without changing what is read.
  std::string json = write_report(Report{kind, "native", std::nullopt, "stored fault", {}, 1'700'000'000'000u, count});
  if (json.size() < total_bytes) json += std::string(total_bytes - json.size(), ' ');  // white space after the value
  return json;
}

// The limit is inclusive: 65,536 bytes load and 65,537 do not. Counts are mended, not refused, so
// 0 loads as 1 and 5000 as 1000.
TEST(LoadStoredReport, KeepsAValidPanicOfAtMostTheLimitAndDeletesAnythingElse) {
  struct Case {
    const char* what;
    std::string bytes;
    bool kept;
    std::uint32_t count;
  };
  const Case cases[] = {
      {"exactly 65,536 bytes", padded_report(65536), true, 1},
      {"one byte more", padded_report(65537), false, 0},
      {"a js_error report", padded_report(0, ReportKind::JsError), false, 0},
      {"not JSON", "panic!", false, 0},
      {"a report and more after it", padded_report(0) + "x", false, 0},
      {"count 0", padded_report(0, ReportKind::Panic, 0), true, 1},
      {"count 5000", padded_report(0, ReportKind::Panic, 5000), true, 1000},
      {"empty", "", false, 0},
  };
  const fs::path& folder = report_folder();
  const fs::path file = folder / "error-report.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Binary mode keeps the byte count exact on Windows too. The stream is a temporary and closes
    // at the end of the statement, so the bytes are on disk before they are read back.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    const std::optional<Report> loaded = load_stored_report(folder, {});
    EXPECT_EQ(loaded.has_value(), c.kept);
    // The file stays exactly when its report was loaded. Anything refused is deleted, so it is not
    // read again at the next start.
    EXPECT_EQ(fs::exists(file), c.kept);
    if (loaded) {
      EXPECT_EQ(loaded->count, c.count);
      EXPECT_EQ(loaded->message, "stored fault");
      EXPECT_EQ(loaded->at_ms, 1'700'000'000'000u);
    }
  }
  fs::remove(file);
  EXPECT_EQ(load_stored_report(folder, {}), std::nullopt);  // no file at all
  EXPECT_FALSE(fs::exists(file));
}

TEST(LoadStoredReport, MakesTheFolderAndScrubsWithThisRunsWords) {
  // Neither of the two folder levels exists yet, so loading has to create both even though there
  // is nothing to read.
  const fs::path folder = report_folder() / "made" / "here";
  EXPECT_EQ(load_stored_report(folder, {}), std::nullopt);
  EXPECT_TRUE(fs::is_directory(folder));
  std::ofstream(folder / "error-report.json")
      << R"({"kind":"panic","source":"native","message":"lost quillfeather","frames":[],"atMs":5,"count":1})";
  // The words are applied on loading, so a word known in this run is removed even if the file was
  // written with it. The file has no code key, which reads as no code.
  const auto loaded = load_stored_report(folder, {"quillfeather"});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->message, "lost <private>");
  EXPECT_EQ(loaded->code, std::nullopt);
}

}  // namespace
}  // namespace corvanth
