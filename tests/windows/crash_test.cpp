// Crashes under Wine: this test program runs itself again as a child that
// starts the error reports on a scratch folder and then faults; the
// unhandled-exception filter (or the runtime's abort handler) must leave
// error-report.json, and the child must end. Each child is waited for with a
// bound.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "crash_child.h"
#include "errors/panic_hook.h"
#include "errors/report_reader.h"
#include "fakes/fake_shell.h"

namespace corvanth::wintest {

namespace {

namespace fs = std::filesystem;

constexpr DWORD kMostWaitMs = 60000;

// A shell that makes no windows: the store needs one to announce reports to.
using SilentShell = corvanth::fake::FakeShell;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Ended {
  bool in_time = false;
  DWORD exit_code = 0;
};

Ended run_child(const fs::path& folder, const std::wstring& what) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + kCrashChildFlag + L" \"" + folder.wstring() + L"\" " + what;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  Ended ended;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return ended;
  if (WaitForSingleObject(process.hProcess, kMostWaitMs) == WAIT_OBJECT_0) {
    ended.in_time = true;
    GetExitCodeProcess(process.hProcess, &ended.exit_code);
  } else {
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ended;
}

class Scratch {
 public:
  Scratch() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = fs::path(temp) / (L"corvanth-crash-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()));
    fs::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Crash, AnAccessViolationLeavesItsReportThroughTheUnhandledExceptionFilter) {
  Scratch scratch;
  const fs::path file = scratch.path() / "error-report.json";
  const Ended ended = run_child(scratch.path(), L"access-violation");
  ASSERT_TRUE(ended.in_time) << "the crash did not end the process";
  EXPECT_EQ(ended.exit_code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  ASSERT_TRUE(fs::exists(file));
  const std::string first = read_all(file);
  auto read = report_from_text(first);
  ASSERT_TRUE(std::holds_alternative<Report>(read)) << std::get<std::string>(read) << "\n" << first;
  const Report& report = std::get<Report>(read);
  EXPECT_EQ(report.kind, ReportKind::Panic);
  EXPECT_EQ(report.source, "native");
  EXPECT_TRUE(report.frames.empty());
  EXPECT_GT(report.at_ms, 1'600'000'000'000u);

  EXPECT_TRUE(fs::exists(scratch.path() / "earlier-filter-ran")) << "the filter chains to the one before it";

  // The next fault, an abort this time, leaves the first report as it was.
  const Ended aborted = run_child(scratch.path(), L"abort");
  ASSERT_TRUE(aborted.in_time);
  EXPECT_EQ(read_all(file), first);
}

TEST(Crash, AnAbortLeavesItsReportThroughTheRuntimesSignal) {
  Scratch scratch;
  const Ended ended = run_child(scratch.path(), L"abort");
  ASSERT_TRUE(ended.in_time);
  EXPECT_NE(ended.exit_code, 0u);
  auto read = report_from_text(read_all(scratch.path() / "error-report.json"));
  ASSERT_TRUE(std::holds_alternative<Report>(read));
  EXPECT_EQ(std::get<Report>(read).kind, ReportKind::Panic);
}

}  // namespace

namespace {

fs::path child_folder;

// The filter in place before the program's own: it marks that it ran and
// ends the process with the exception's code, as Windows does without a
// debugger (Wine would start its debugger instead).
LONG WINAPI earlier_filter(EXCEPTION_POINTERS*) {
  HANDLE marker = CreateFileW((child_folder / "earlier-filter-ran").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int crash_child_main(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  child_folder = argv[2];
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(earlier_filter);
  install_panic_hook();
  static SilentShell shell;
  start_error_reports(shell, fs::path(argv[2]));
  const std::wstring what = argv[3];
  if (what == L"access-violation") {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (what == L"abort") {
    std::abort();
  }
  return 3;
}

}  // namespace corvanth::wintest
