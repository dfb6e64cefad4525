// The single-instance guard on Windows: who is first, the hand-over of a
// long non-ASCII working folder, release, and the listener's limits against
// idle, malformed and over-long clients. Each test names a guard of its own;
// a second start is a second acquire in this process (the mutex exists, so
// it knocks).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/single_instance.h"
#include "os/win32/single_instance.h"
#include "os/win32/wide.h"

namespace {

using namespace std::chrono_literals;
using corvanth::os::SingleInstance;

constexpr auto kBoundedWait = 10s;  // only ever reached when the guard is broken
// The first line of a proper knock. Two of the refused messages below begin with it, so that each
// is wrong only in what follows.
const std::string kHeader = "corvanth-second-start\n";

// The process id keeps runs side by side apart and the counter keeps tests within a run apart:
// process 812 gets corvanth-test-812-1, then corvanth-test-812-2.
std::string fresh_name() {
  static int count = 0;
  return "corvanth-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
}

bool handed_over(const SingleInstance::Outcome& outcome) {
  return std::holds_alternative<SingleInstance::HandedOver>(outcome);
}

// What the first instance's callback heard, and on which threads.
class Heard {
 public:
  // The returned function holds `this`, so a Heard must outlive the instance that calls it. The
  // tests declare it before the instance, which is therefore destroyed first.
  std::function<void(std::string)> callback() {
    return [this](std::string folder) {
      std::lock_guard lock(mutex_);
      // Both lists grow under one lock, so the same index in each belongs to the same call.
      folders_.push_back(std::move(folder));
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
    };
  }
  // `count` is the total since the object was made, not the number of new calls; false means the
  // bounded wait ran out.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBoundedWait, [&] { return folders_.size() >= count; });
  }
  std::vector<std::string> folders() {
    std::lock_guard lock(mutex_);
    return folders_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> folders_;
  std::vector<std::thread::id> threads_;
};

// A raw client of the guard's pipe, for what a well-behaved second start never sends.
class PipeClient {
 public:
  // Opens the pipe, trying again only while every pipe instance is taken. Any other error gives up
  // at once, and connected() then answers false.
  explicit PipeClient(const std::string& place) : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    const std::wstring name = corvanth::os::win32::instance_pipe_name(place);
    const auto deadline = std::chrono::steady_clock::now() + kBoundedWait;
    while (std::chrono::steady_clock::now() < deadline) {
      pipe_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                          nullptr);
      if (pipe_ != INVALID_HANDLE_VALUE) break;
      if (GetLastError() != ERROR_PIPE_BUSY) return;
      WaitNamedPipeW(name.c_str(), 100);
    }
    // A client's end opens in byte mode. In message mode a read stops at the end of a message and
    // reports ERROR_MORE_DATA when the buffer was too small for it.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (pipe_ != INVALID_HANDLE_VALUE) SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr);
  }
  ~PipeClient() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    CloseHandle(event_);
  }
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  bool connected() const { return pipe_ != INVALID_HANDLE_VALUE; }
  // One message; the guard may end the connection before taking all of it.
  void send(const std::string& message) {
    DWORD moved = 0;
    // The result is dropped on purpose: the guard may close during an over-long message, and the
    // tests judge by what read_until_closed() answers.
    io(WriteFile(pipe_, message.data(), static_cast<DWORD>(message.size()), nullptr, &start()), moved);
  }
  // Everything the guard sends until it ends the connection; nothing when it
  // does not end it within the bounded wait.
  std::optional<std::string> read_until_closed() {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + kBoundedWait;
    while (std::chrono::steady_clock::now() < deadline) {
      char buffer[256];
      DWORD moved = 0;
      const DWORD error = io(ReadFile(pipe_, buffer, sizeof buffer, nullptr, &start()), moved);
      data.append(buffer, moved);
      // Success, a message longer than the buffer and a quiet second all lead to another read; a
      // 600-byte message comes as 256, 256 and 88. Any other error, such as a broken pipe, means
      // the connection has ended.
      if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA && error != WAIT_TIMEOUT) return data;
    }
    return std::nullopt;
  }
  // True while the guard still holds the connection.
  bool held_open() { return PeekNamedPipe(pipe_, nullptr, 0, nullptr, nullptr, nullptr) != 0; }

 private:
  // Clears the one OVERLAPPED that all operations share, so each must be finished by io() before
  // the next is started.
  OVERLAPPED& start() {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    return overlapped_;
  }
  // Finishes an overlapped operation within a short wait; answers its error.
  DWORD io(BOOL started, DWORD& moved) {
    // ERROR_IO_PENDING is the usual start of an overlapped call. ERROR_MORE_DATA also goes on,
    // because part of a message did arrive and GetOverlappedResult below gives its length.
    if (!started && GetLastError() != ERROR_IO_PENDING) {
      const DWORD error = GetLastError();
      if (error != ERROR_MORE_DATA) return error;
    }
    if (WaitForSingleObject(event_, 1000) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_, &overlapped_);
      // Cancelling only asks. Waiting here keeps the system from writing into the caller's buffer
      // or the shared OVERLAPPED after this returns.
      GetOverlappedResult(pipe_, &overlapped_, &moved, TRUE);
      moved = 0;
      return WAIT_TIMEOUT;
    }
    return GetOverlappedResult(pipe_, &overlapped_, &moved, FALSE) ? ERROR_SUCCESS : GetLastError();
  }

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE event_;
  OVERLAPPED overlapped_{};
};

// Acquires the guard and starts listening. Null means the place was not free or could not be
// taken, so callers assert on the result.
std::unique_ptr<SingleInstance> start_first(const std::string& place, Heard& heard,
                                            const SingleInstance::Limits& limits = {}) {
  auto outcome = corvanth::os::acquire_single_instance_at(place, "C:\\first", limits);
  auto* instance = std::get_if<std::unique_ptr<SingleInstance>>(&outcome);
  if (!instance) return nullptr;
  (*instance)->listen(heard.callback());
  return std::move(*instance);
}

TEST(SingleInstance, SecondStartsHandOverTheExactWorkingFolder) {
  // 17 bytes in UTF-8, and each round adds 15, so the loop stops after 333 rounds at 5012 bytes,
  // far beyond MAX_PATH.
  std::string long_folder = "C:\\Users\\données";
  while (long_folder.size() < 5000) long_folder += "\\写作-dossier";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"short", "C:\\Users\\someone"},
      {"long and non-ASCII", long_folder},
  };
  const std::string place = fresh_name();
  Heard heard;
  auto first = start_first(place, heard);
  ASSERT_TRUE(first);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, folder] = cases[i];
    EXPECT_TRUE(handed_over(corvanth::os::acquire_single_instance_at(place, folder))) << name;
    // Heard keeps earlier folders, so case i waits for i + 1 calls in all before looking at the
    // last one.
    ASSERT_TRUE(heard.wait_for(i + 1)) << name;
    EXPECT_EQ(heard.folders().back(), folder) << name;
  }
  // The callback must come on a thread of the guard's, never on the one that made the second
  // start.
  for (std::thread::id thread : heard.threads()) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(SingleInstance, ReleasingLetsTheNextStartTakeTheGuard) {
  const std::string place = fresh_name();
  Heard heard;
  auto first = start_first(place, heard);
  ASSERT_TRUE(first);
  // Destroying the instance is the release. If anything of it stayed behind, the next acquire
  // would knock instead of becoming first.
  first.reset();
  auto again = corvanth::os::acquire_single_instance_at(place, "C:\\again");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(again));
  // A guard that never listened releases too.
  std::get<std::unique_ptr<SingleInstance>>(again).reset();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(
      corvanth::os::acquire_single_instance_at(place, "C:\\third")));
}

TEST(SingleInstance, IdleMalformedAndOverLongClientsDoNotKeepAProperKnockOut) {
  SingleInstance::Limits limits;
  limits.deadline = 60s;  // so nothing here is closed for being late
  // Fewer than the ten idle clients below, so the guard is pushed past its limit and must still
  // let each of them connect.
  limits.waiting = 4;
  const std::string place = fresh_name();
  Heard heard;
  auto first = start_first(place, heard, limits);
  ASSERT_TRUE(first);
  std::vector<std::unique_ptr<PipeClient>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<PipeClient>(place));
    ASSERT_TRUE(idle.back()->connected()) << "client " << i;
  }
  // Each message breaks one rule: a foreign first line, a missing final newline, and 71,706 bytes
  // in all.
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"another program's greeting", "hello\nC:\\\n"},
      {"no closing newline", kHeader + "C:\\"},
      {"over the size cap", kHeader + "C:\\" + std::string(70 * 1024, 'x') + "\n"},
  };
  for (const auto& [name, message] : refused) {
    PipeClient client(place);
    ASSERT_TRUE(client.connected()) << name;
    client.send(message);
    // An empty string means closed without a word; nullopt would mean the guard never closed, so
    // the two must not be confused.
    EXPECT_EQ(client.read_until_closed(), "") << name << ": the guard must close without answering";
  }
  ASSERT_TRUE(handed_over(corvanth::os::acquire_single_instance_at(place, "C:\\proper", limits)));
  ASSERT_TRUE(heard.wait_for(1));
  // Exactly one folder: none of the refused messages may have reached the callback.
  EXPECT_EQ(heard.folders(), std::vector<std::string>{"C:\\proper"});
  // Looks only at the newest idle client, as older ones may have had to make room under the limit
  // of 4.
  EXPECT_TRUE(idle.back()->held_open());
}

TEST(SingleInstance, AnIdleClientIsClosedAtItsDeadline) {
  SingleInstance::Limits limits;
  // Far below the 10 s bounded wait, so a guard that ignores its deadline shows up as nullopt
  // rather than as a slow pass.
  limits.deadline = 300ms;
  const std::string place = fresh_name();
  Heard heard;
  auto first = start_first(place, heard, limits);
  ASSERT_TRUE(first);
  PipeClient idle(place);
  ASSERT_TRUE(idle.connected());
  EXPECT_EQ(idle.read_until_closed(), "");
}

TEST(SingleInstance, TheWorkingFolderIsReadAsUtf8) {
  const std::wstring name = L"corvanth-données-写作-" + std::to_wstring(GetCurrentProcessId());
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const std::string seen = corvanth::os::current_working_folder();
  // The working folder belongs to the whole process, and Windows will not remove a folder that is
  // in use as one, so go back before removing it.
  std::filesystem::current_path(before);
  std::filesystem::remove(folder);
  EXPECT_EQ(seen, corvanth::os::win32::to_utf8(folder.wstring()));
  // The check above converts with to_utf8 as well and could share a mistake with the code under
  // test; this one compares with the literal text.
  EXPECT_NE(seen.find("données-写作"), std::string::npos);
}

}  // namespace
