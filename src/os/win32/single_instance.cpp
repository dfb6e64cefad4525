// The single-instance guard on Windows: a named mutex per user and session
// decides who is first, and a named pipe of the same user and session carries
// knocks. The pipe is in message mode: one message is one knock,
// "corvanth-second-start\n<folder>\n" with the folder as UTF-8, so a knock is
// complete when its message is.
//
// The listener thread keeps a few pipe instances with overlapped I/O and
// waits on all of them at once: each connection has one overall deadline, at
// most `waiting` are read at once (the longest waiting is closed so one
// instance always listens), and a knock over `knock_bytes` is refused.
#include "os/single_instance.h"
#include "os/single_instance_knock.h"
#include "os/thread_name.h"
#include "os/win32/single_instance.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAnswer = kKnockAnswer;
// One wait covers at most MAXIMUM_WAIT_OBJECTS handles: the stop event and the pipe instances.
constexpr std::size_t kMostWaiting = MAXIMUM_WAIT_OBJECTS - 2;
constexpr std::chrono::milliseconds kRetryListening{100};

// Owns one kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (handle_) CloseHandle(handle_);  // a failed close changes nothing for us
    handle_ = nullptr;
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

std::string error_text(DWORD error) { return "Windows error " + std::to_string(error); }

DWORD ms_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, 60'000));
}

// This user's SID as text ("S-1-5-21-..."); empty when the token can't be read.
std::wstring user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 4096) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// The mutex lives in this session's namespace; pipes are machine-wide, so
// the pipe's name carries the session too. Both carry the user.
struct Names {
  std::wstring mutex;
  std::wstring pipe;
};

std::wstring base_name(std::string_view place) { return win32::to_wide(place) + L"-" + user_sid(); }

Names names_for(std::string_view place) {
  return {L"Local\\" + base_name(place), win32::instance_pipe_name(place)};
}

HANDLE make_pipe(const std::wstring& name, bool first, DWORD instances) {
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const DWORD pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  return CreateNamedPipeW(name.c_str(), open_mode, pipe_mode, instances, 512, 16 * 1024, 0, nullptr);
}

DWORD instance_count(const SingleInstance::Limits& limits) {
  return static_cast<DWORD>(std::clamp<std::size_t>(limits.waiting, 1, kMostWaiting) + 1);
}

// Waits for an overlapped operation `started` on `handle` until `deadline`;
// cancels it when late. True with the bytes moved when it succeeded.
bool finish(HANDLE handle, OVERLAPPED& overlapped, BOOL started, Clock::time_point deadline, DWORD& moved) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  if (WaitForSingleObject(overlapped.hEvent, ms_until(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(handle, &overlapped);
    GetOverlappedResult(handle, &overlapped, &moved, TRUE);  // the buffers must outlive the cancelled I/O
    return false;
  }
  return GetOverlappedResult(handle, &overlapped, &moved, FALSE) != 0;
}

// Knocks once at the running instance; true once it has answered.
bool knock(const std::wstring& pipe_name, std::string_view text, Clock::time_point deadline) {
  Handle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr));
  if (!pipe) {
    // Every instance is busy: wait a little for one (the caller tries again).
    if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(pipe_name.c_str(), std::min<DWORD>(ms_until(deadline), 100));
    return false;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) return false;
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return false;

  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD moved = 0;
  BOOL started = WriteFile(pipe.get(), text.data(), static_cast<DWORD>(text.size()), nullptr, &overlapped);
  if (!finish(pipe.get(), overlapped, started, deadline, moved) || moved != text.size()) return false;

  char answer[16];
  overlapped = OVERLAPPED{};
  overlapped.hEvent = event.get();
  started = ReadFile(pipe.get(), answer, sizeof answer, nullptr, &overlapped);
  if (!finish(pipe.get(), overlapped, started, deadline, moved)) return false;
  return std::string_view(answer, moved) == kAnswer;
}

// One pipe instance of the listener and the connection it serves.
struct Slot {
  enum class State { Idle, Listening, Reading, Answering, Closing, Broken };

  Handle pipe;
  Handle event;
  OVERLAPPED overlapped{};
  State state = State::Idle;
  bool pending = false;   // an overlapped operation is under way
  bool next_io = false;   // the state wants its operation started
  std::string data;
  Clock::time_point since;
  Clock::time_point deadline;
  std::array<char, 16 * 1024> buffer;

  bool connected() const { return state == State::Reading || state == State::Answering || state == State::Closing; }
};

class Listener {
 public:
  Listener(std::vector<std::unique_ptr<Slot>> slots, const SingleInstance::Limits& limits,
           const std::function<void(std::string)>& on_second_start)
      : slots_(std::move(slots)), limits_(limits), on_second_start_(on_second_start) {}

  ~Listener() {
    for (auto& slot : slots_) settle(*slot);
  }

  void run(HANDLE stop) {
    for (;;) {
      keep_one_listening();
      std::vector<HANDLE> waits{stop};
      std::vector<Slot*> waiting;
      Clock::time_point wake_at = Clock::time_point::max();
      for (auto& slot : slots_) {
        if (slot->pending) {
          waits.push_back(slot->event.get());
          waiting.push_back(slot.get());
        }
        if (slot->connected()) wake_at = std::min(wake_at, slot->deadline);
        // An instance that could not listen just now tries again soon.
        if (slot->state == Slot::State::Idle) wake_at = std::min(wake_at, Clock::now() + kRetryListening);
      }
      const DWORD timeout = wake_at == Clock::time_point::max() ? INFINITE : ms_until(wake_at);
      const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
      if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) return;

      // Every finished operation, not only the first the wait names: no slot starves.
      for (Slot* slot : waiting) {
        if (WaitForSingleObject(slot->event.get(), 0) != WAIT_OBJECT_0) continue;
        DWORD moved = 0;
        const BOOL done = GetOverlappedResult(slot->pipe.get(), &slot->overlapped, &moved, FALSE);
        if (!done && GetLastError() == ERROR_IO_INCOMPLETE) continue;
        slot->pending = false;
        complete(*slot, done ? ERROR_SUCCESS : GetLastError(), moved);
        drive(*slot);
      }
      const auto now = Clock::now();
      for (auto& slot : slots_) {
        if (slot->connected() && slot->deadline <= now) drop(*slot);
      }
      tell_caller();
    }
  }

 private:
  // Makes sure a client can always connect: idle instances listen again, and
  // when every instance is busy the connection waiting longest makes room.
  void keep_one_listening() {
    for (std::size_t round = 0; round <= slots_.size(); ++round) {
      for (auto& slot : slots_) {
        if (slot->state == Slot::State::Idle) listen_on(*slot);
      }
      tell_caller();
      Slot* oldest = nullptr;
      for (auto& slot : slots_) {
        if (slot->state == Slot::State::Listening) return;
        if (slot->connected() && (!oldest || slot->since < oldest->since)) oldest = slot.get();
      }
      if (!oldest) return;  // every instance broke; nothing to make room in
      drop(*oldest);
    }
  }

  void listen_on(Slot& slot) {
    start(slot);
    const BOOL connected = ConnectNamedPipe(slot.pipe.get(), &slot.overlapped);
    const DWORD error = connected ? ERROR_SUCCESS : GetLastError();
    slot.state = Slot::State::Listening;
    if (error == ERROR_IO_PENDING) {
      slot.pending = true;
    } else if (error == ERROR_SUCCESS || error == ERROR_PIPE_CONNECTED) {
      complete(slot, ERROR_SUCCESS, 0);
      drive(slot);
    } else if (error == ERROR_NO_DATA) {
      DisconnectNamedPipe(slot.pipe.get());  // the client came and went already
      slot.state = Slot::State::Idle;
    } else {
      slot.state = Slot::State::Broken;
    }
  }

  // Starts the operation each state wants, finishing at once what completes at once.
  void drive(Slot& slot) {
    while (slot.next_io && !slot.pending) {
      slot.next_io = false;
      start(slot);
      BOOL started;
      if (slot.state == Slot::State::Answering) {
        started = WriteFile(slot.pipe.get(), kAnswer.data(), static_cast<DWORD>(kAnswer.size()), nullptr,
                            &slot.overlapped);
      } else {
        // Reading takes one byte over the cap, which tells a knock is too long;
        // Closing reads only to learn that the client has gone.
        std::size_t room = slot.buffer.size();
        if (slot.state == Slot::State::Reading) room = std::min(room, limits_.knock_bytes + 1 - slot.data.size());
        started = ReadFile(slot.pipe.get(), slot.buffer.data(), static_cast<DWORD>(room), nullptr, &slot.overlapped);
      }
      const DWORD error = started ? ERROR_SUCCESS : GetLastError();
      if (error == ERROR_IO_PENDING) {
        slot.pending = true;
      } else if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
        DWORD moved = 0;
        const BOOL done = GetOverlappedResult(slot.pipe.get(), &slot.overlapped, &moved, FALSE);
        complete(slot, done ? ERROR_SUCCESS : GetLastError(), moved);
      } else {
        complete(slot, error, 0);
      }
    }
  }

  void complete(Slot& slot, DWORD error, DWORD moved) {
    switch (slot.state) {
      case Slot::State::Listening:
        if (error != ERROR_SUCCESS && error != ERROR_PIPE_CONNECTED) return drop(slot);
        slot.state = Slot::State::Reading;
        slot.data.clear();
        slot.since = Clock::now();
        slot.deadline = slot.since + limits_.deadline;
        slot.next_io = true;
        return;
      case Slot::State::Reading: {
        if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return drop(slot);
        slot.data.append(slot.buffer.data(), moved);
        if (slot.data.size() > limits_.knock_bytes) return drop(slot);
        if (error == ERROR_MORE_DATA) {
          slot.next_io = true;
          return;
        }
        std::optional<std::string> folder = folder_of(slot.data);
        if (!folder) return drop(slot);
        heard_.push_back(std::move(*folder));
        slot.state = Slot::State::Answering;
        slot.next_io = true;
        return;
      }
      case Slot::State::Answering:
        // Closing the pipe now would throw the answer away unread: wait for the client to go.
        if (error != ERROR_SUCCESS) return drop(slot);
        slot.state = Slot::State::Closing;
        slot.next_io = true;
        return;
      default:
        return drop(slot);
    }
  }

  // Ends the slot's connection; it listens again on the next round.
  void drop(Slot& slot) {
    settle(slot);
    DisconnectNamedPipe(slot.pipe.get());
    slot.state = Slot::State::Idle;
    slot.next_io = false;
    slot.data.clear();
    slot.data.shrink_to_fit();
  }

  // Cancels the slot's operation and waits until the system no longer uses its buffer.
  static void settle(Slot& slot) {
    if (!slot.pending) return;
    CancelIoEx(slot.pipe.get(), &slot.overlapped);
    DWORD moved = 0;
    GetOverlappedResult(slot.pipe.get(), &slot.overlapped, &moved, TRUE);
    slot.pending = false;
  }

  static void start(Slot& slot) {
    slot.overlapped = OVERLAPPED{};
    slot.overlapped.hEvent = slot.event.get();
    ResetEvent(slot.event.get());
  }

  // The answer is on its way before the caller hears of the knock.
  void tell_caller() {
    std::vector<std::string> heard;
    heard.swap(heard_);
    for (std::string& folder : heard) on_second_start_(std::move(folder));
  }

  std::vector<std::unique_ptr<Slot>> slots_;
  SingleInstance::Limits limits_;
  const std::function<void(std::string)>& on_second_start_;
  std::vector<std::string> heard_;
};

class Win32SingleInstance final : public SingleInstance {
 public:
  Win32SingleInstance(Handle mutex, Handle first_pipe, std::wstring pipe_name, const Limits& limits)
      : mutex_(std::move(mutex)),
        first_pipe_(std::move(first_pipe)),
        pipe_name_(std::move(pipe_name)),
        limits_(limits) {}

  ~Win32SingleInstance() override {
    if (thread_.joinable()) {
      SetEvent(stop_.get());
      thread_.join();
    }
    first_pipe_.reset();
    mutex_.reset();  // releases the guard
  }

  void listen(std::function<void(std::string working_folder)> on_second_start) override {
    if (thread_.joinable()) return;
    stop_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_) return;
    std::vector<std::unique_ptr<Slot>> slots;
    const DWORD instances = instance_count(limits_);
    for (DWORD i = 0; i < instances; ++i) {
      auto slot = std::make_unique<Slot>();
      slot->pipe = i == 0 ? std::move(first_pipe_) : Handle(make_pipe(pipe_name_, false, instances));
      slot->event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (slot->pipe && slot->event) slots.push_back(std::move(slot));
    }
    thread_ = std::thread([this, slots = std::move(slots), callback = std::move(on_second_start)]() mutable {
      name_this_thread("corvanth-instance");
      Listener(std::move(slots), limits_, callback).run(stop_.get());
    });
  }

 private:
  Handle mutex_;
  Handle first_pipe_;  // made in acquire so the name is ours at once; the listener takes it
  std::wstring pipe_name_;
  Limits limits_;
  Handle stop_;
  std::thread thread_;
};

}  // namespace

std::wstring win32::instance_pipe_name(std::string_view place) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + base_name(place) + L"-" + std::to_wstring(session);
}

std::string current_working_folder() {
  DWORD units = GetCurrentDirectoryW(0, nullptr);
  if (units == 0) return {};
  std::wstring folder(units, L'\0');
  units = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  if (units == 0 || units >= folder.size()) return {};
  folder.resize(units);
  return win32::to_utf8(folder);
}

SingleInstance::Outcome acquire_single_instance(std::string_view identifier, const std::string& working_folder) {
  return acquire_single_instance_at(std::string(identifier), working_folder);
}

SingleInstance::Outcome acquire_single_instance_at(const std::string& place, const std::string& working_folder,
                                                   const SingleInstance::Limits& limits) {
  using Failed = SingleInstance::Failed;
  const Names names = names_for(place);
  const std::string knock_message = knock_text(working_folder);
  const auto deadline = Clock::now() + limits.patience;
  for (;;) {
    Handle mutex(CreateMutexW(nullptr, FALSE, names.mutex.c_str()));
    const DWORD error = GetLastError();
    if (!mutex) return Failed{"can't make the instance mutex: " + error_text(error)};
    if (error != ERROR_ALREADY_EXISTS) {
      Handle pipe(make_pipe(names.pipe, true, instance_count(limits)));
      if (!pipe) return Failed{"can't make the instance pipe: " + error_text(GetLastError())};
      return std::make_unique<Win32SingleInstance>(std::move(mutex), std::move(pipe), names.pipe, limits);
    }
    // Hold no handle to the running instance's mutex while knocking: when it
    // ends, the mutex must vanish so that this start can take its place.
    mutex.reset();
    if (knock_message.size() > limits.knock_bytes)
      return Failed{"Corvanth is already running, and the working folder is too long to hand over"};
    if (knock(names.pipe, knock_message, deadline)) return SingleInstance::HandedOver{};
    if (Clock::now() >= deadline) return Failed{"Corvanth is already running but did not answer"};
    Sleep(std::min<DWORD>(100, ms_until(deadline)));
  }
}

}  // namespace corvanth::os
