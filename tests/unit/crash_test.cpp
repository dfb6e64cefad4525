// Crashes for real: crash_child (a small program of this lane, built
// without sanitizers like the desktop program) starts the error reports on a
// scratch folder and then dereferences null, aborts, lets an exception
// escape or panics. Each run is a child process waited for with a bound, so
// a hook that hangs fails the test instead of stopping the lane.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "errors/panic_hook.h"
#include "errors/report_reader.h"
#include "settings_scratch_folder.h"

extern char** environ;

namespace corvanth {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;

constexpr const char* kPrivateUser = "quillfeather";  // the user name the child runs under
constexpr auto kMostWait = std::chrono::seconds(60);

struct Ended {
  bool in_time = false;
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  std::string err;     // its standard error
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Crash : public ::testing::Test {
 protected:
  fs::path state() const { return scratch_.path() / "state"; }
  fs::path report_file() const { return state() / "error-report.json"; }

  Ended run(const std::vector<std::string>& args) {
    const fs::path err_file = scratch_.path() / ("stderr-" + std::to_string(runs_++));
    std::vector<std::string> argv_text = {CRASH_CHILD, state().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child's environment: its user and home name a private word.
    std::vector<std::string> env_text = {std::string("USER=") + kPrivateUser,
                                         "HOME=/home/" + std::string(kPrivateUser), "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (err_file.string() + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, CRASH_CHILD, &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    Ended ended;
    if (spawned != 0) return ended;
    const auto deadline = std::chrono::steady_clock::now() + kMostWait;
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended.in_time = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) ended.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    ended.err = read_all(err_file);
    last_out_ = read_all(err_file.string() + ".out");
    return ended;
  }

  // The report file, read as the next start reads it.
  Report stored_report() {
    auto read = report_from_text(read_all(report_file()));
    if (auto* reason = std::get_if<std::string>(&read)) {
      ADD_FAILURE() << "error-report.json does not read: " << *reason;
      return {};
    }
    return std::get<Report>(read);
  }

  ScratchFolder scratch_;
  int runs_ = 0;
  std::string last_out_;
};

struct CrashCase {
  const char* what;
  int signal;              // the signal the process ends with
  const char* message;     // the report's message holds this
  bool has_frame;          // a panic() knows its place in the code
};

TEST_F(Crash, EachKindOfCrashLeavesAReadablePanicReportWithThePrivateWordHidden) {
  const CrashCase cases[] = {
      {"segv", SIGSEGV, "invalid memory access", false},
      {"abort", SIGABRT, "aborted", false},
      {"throw", SIGABRT, "the cache of <private> broke", false},
      {"panic", SIGABRT, "the cache of <private> broke", true},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(report_file());
    const Ended ended = run({c.what});
    ASSERT_TRUE(ended.in_time) << "the crash did not end the process";
    EXPECT_EQ(ended.signal, c.signal) << ended.err;
    ASSERT_TRUE(fs::exists(report_file())) << ended.err;
    const std::string bytes = read_all(report_file());
    EXPECT_EQ(bytes.find(kPrivateUser), std::string::npos) << bytes;
    EXPECT_NE(bytes.back(), '\n');
    const Report report = stored_report();
    EXPECT_EQ(report.kind, ReportKind::Panic);
    EXPECT_EQ(report.source, "native");
    EXPECT_EQ(report.code, std::nullopt);
    EXPECT_NE(report.message.find(c.message), std::string::npos) << report.message;
    EXPECT_EQ(report.count, 1u);
    EXPECT_GT(report.at_ms, 1'600'000'000'000u);  // a real clock, not a placeholder
    if (c.has_frame) {
      ASSERT_EQ(report.frames.size(), 1u);
      EXPECT_TRUE(report.frames[0].file.ends_with("crash_child.cpp")) << report.frames[0].file;
      EXPECT_NE(report.frames[0].file.front(), '/');
      EXPECT_GT(report.frames[0].line, 0u);
    } else {
      EXPECT_TRUE(report.frames.empty());
    }
  }
}

TEST_F(Crash, APanicSaysWhereOnStandardErrorAndAnUncaughtExceptionKeepsTheRuntimesOwnLine) {
  const Ended panicked = run({"panic"});
  ASSERT_TRUE(panicked.in_time);
  EXPECT_NE(panicked.err.find("corvanth panicked at "), std::string::npos) << panicked.err;
  EXPECT_NE(panicked.err.find("crash_child.cpp:"), std::string::npos) << panicked.err;
  fs::remove(report_file());
  const Ended thrown = run({"throw"});
  ASSERT_TRUE(thrown.in_time);
  EXPECT_NE(thrown.err.find("terminate called after throwing"), std::string::npos) << thrown.err;
}

TEST_F(Crash, ASecondCrashLeavesTheFirstReportByteForByte) {
  ASSERT_TRUE(run({"panic"}).in_time);
  const std::string first = read_all(report_file());
  ASSERT_FALSE(first.empty());
  for (const char* what : {"segv", "abort", "throw", "panic"}) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(run({what}).in_time);
    EXPECT_EQ(read_all(report_file()), first);
  }
}

TEST_F(Crash, TheNextStartReportsTheStoredCrashKeepsTheFileAndTheTakeDeletesIt) {
  ASSERT_TRUE(run({"segv"}).in_time);
  const std::string stored = read_all(report_file());
  const Ended start = run({"start"});
  ASSERT_TRUE(start.in_time);
  EXPECT_EQ(start.exit_code, 0);
  EXPECT_NE(start.err.find("CORVANTH_ERROR panic in native: the program stopped: invalid memory access\n"),
            std::string::npos)
      << start.err;
  EXPECT_EQ(read_all(report_file()), stored);

  const Ended take = run({"take"});
  ASSERT_TRUE(take.in_time);
  EXPECT_EQ(take.exit_code, 0);
  EXPECT_NE(last_out_.find("\"reports\":[{\"kind\":\"panic\",\"source\":\"native\""), std::string::npos) << last_out_;
  EXPECT_FALSE(fs::exists(report_file()));
}

TEST_F(Crash, ACrashWhileTheStoreLockIsHeldStillEndsAndLeavesItsReport) {
  // Held by another thread, and by the panicking thread itself.
  const std::vector<std::vector<std::string>> runs = {
      {"panic", "hold"}, {"throw", "hold"}, {"segv", "hold"}, {"panic-holding"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    fs::remove(report_file());
    const Ended ended = run(args);
    ASSERT_TRUE(ended.in_time) << "the hook waited for the store lock";
    EXPECT_NE(ended.signal, 0);
    EXPECT_EQ(stored_report().kind, ReportKind::Panic);
  }
}

}  // namespace
}  // namespace corvanth
