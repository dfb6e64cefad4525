// POSIX fault handlers: sigaction with SA_SIGINFO on an alternate stack for
// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT. The handler does only
// async-signal-safe work: it reads the prepared bytes through an atomic
// pointer, formats the time with clock_gettime into a buffer on its stack,
// and makes the file with open(O_CREAT | O_EXCL) and one write. It then
// puts the earlier action back and lets it run: a signal sent by kill, raise
// or abort is raised again (it arrives when the handler returns), a fault of
// the code itself happens again when the instruction is retried, so the
// earlier handler sees the real fault address.
#include "os/crash_handlers.h"
#include "os/fault_file.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace corvanth::os {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kSignalCount = std::size(kSignals);
constexpr std::size_t kMostPathBytes = 4096;

struct Prepared {
  char path[kMostPathBytes];
  FaultEntry entries[kFaultCount];
};

// Two slots, so that a new preparation never writes the one a handler may be reading.
Prepared slots[2];
std::atomic<const Prepared*> ready{nullptr};
std::mutex prepare_lock;  // between preparations only; the handler never takes it
int next_slot = 0;

std::atomic<bool> abort_expected{false};
struct sigaction earlier[kSignalCount];
std::once_flag installed;

Fault fault_of(int signal) {
  switch (signal) {
    case SIGSEGV: return Fault::InvalidAccess;
    case SIGBUS: return Fault::BusError;
    case SIGILL: return Fault::IllegalInstruction;
    case SIGFPE: return Fault::Arithmetic;
    case SIGABRT: return Fault::Abort;
    default: return Fault::Other;
  }
}

std::size_t signal_index(int signal) {
  for (std::size_t i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == signal) return i;
  return kSignalCount;
}

// The wall-clock milliseconds; 0 before 1970 or when the clock cannot be read.
std::uint64_t now_ms() {
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Async-signal-safe: no allocation, no lock, nothing but memcpy and system calls.
void write_fault_file(Fault fault) {
  const Prepared* prepared = ready.load(std::memory_order_acquire);
  if (!prepared) return;
  char text[kMostFaultFileBytes + kTimeDigits];
  const std::size_t size = compose_fault_file(prepared->entries[static_cast<std::size_t>(fault)], now_ms(), text);
  if (size == 0) return;
  const int fd = ::open(prepared->path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;  // above all: a file is there already, and it stays as it is
  [[maybe_unused]] const ssize_t written = ::write(fd, text, size);
  ::close(fd);
}

void on_fault(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  const Fault fault = fault_of(signal);
  if (!(fault == Fault::Abort && abort_expected.load(std::memory_order_relaxed))) write_fault_file(fault);
  const std::size_t index = signal_index(signal);
  if (index < kSignalCount) ::sigaction(signal, &earlier[index], nullptr);
  // Sent signals (kill, raise, abort: si_code <= 0) must be sent again; the
  // signal is blocked while this handler runs, so it waits until the return.
  if (info == nullptr || info->si_code <= 0) ::raise(signal);
  errno = saved_errno;
}

std::size_t alternate_stack_bytes() {
  std::size_t bytes = 64 * 1024;
#ifdef _SC_SIGSTKSZ
  const long wanted = ::sysconf(_SC_SIGSTKSZ);
  if (wanted > 0) bytes = std::max(bytes, static_cast<std::size_t>(wanted));
#endif
  return bytes;
}

// This thread's alternate stack, when it is ours: taken off before its memory goes.
class AlternateStack {
 public:
  void give() {
    if (memory_) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // one is there
    const std::size_t bytes = alternate_stack_bytes();
    auto memory = std::make_unique<char[]>(bytes);
    stack_t stack{};
    stack.ss_sp = memory.get();
    stack.ss_size = bytes;
    if (::sigaltstack(&stack, nullptr) == 0) memory_ = std::move(memory);
  }
  ~AlternateStack() {
    if (!memory_) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || current.ss_sp != memory_.get()) {
      (void)memory_.release();  // no longer ours to free safely: someone else replaced it
      return;
    }
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }

 private:
  std::unique_ptr<char[]> memory_;
};

bool fill(char* out, std::size_t room, const std::string& text) {
  if (text.size() + 1 > room || text.find('\0') != std::string::npos) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

void guard_this_thread() {
  thread_local AlternateStack stack;
  stack.give();
}

void install_fault_handlers() {
  std::call_once(installed, [] {
    guard_this_thread();
    for (std::size_t i = 0; i < kSignalCount; ++i) {
      struct sigaction action {};
      action.sa_sigaction = on_fault;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(kSignals[i], &action, &earlier[i]);
    }
  });
}

void prepare_fault_file(const FaultFile& file) {
  std::lock_guard lock(prepare_lock);
  Prepared& slot = slots[next_slot];
  next_slot = 1 - next_slot;
  if (!fill(slot.path, sizeof slot.path, file.path.string())) {
    ready.store(nullptr, std::memory_order_release);
    return;
  }
  fill_fault_entries(slot.entries, file);
  ready.store(&slot, std::memory_order_release);
}

void expect_abort() { abort_expected.store(true, std::memory_order_relaxed); }

bool write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  return true;
}

}  // namespace corvanth::os
