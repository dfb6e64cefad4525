// Windows fault handlers: the unhandled-exception filter for structured
// exceptions (access violations and the rest), chained to the filter that was
// there before, and the C runtime's SIGABRT handler for abort(), chained to
// the earlier one. Like the POSIX handler they only copy prepared bytes,
// format the time and create the file (CreateFileW with CREATE_NEW) with one
// WriteFile: the filter runs on the faulting thread, whose heap may be broken.
#include "os/crash_handlers.h"
#include "os/fault_file.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace corvanth::os {

namespace {

constexpr std::size_t kMostPathUnits = 4096;
constexpr ULONG kStackGuarantee = 64 * 1024;

struct Prepared {
  wchar_t path[kMostPathUnits];
  FaultEntry entries[kFaultCount];
};

Prepared slots[2];
std::atomic<const Prepared*> ready{nullptr};
std::mutex prepare_lock;
int next_slot = 0;

std::atomic<bool> abort_expected{false};
LPTOP_LEVEL_EXCEPTION_FILTER earlier_filter = nullptr;
using AbortHandler = void (*)(int);
AbortHandler earlier_abort = SIG_DFL;
std::once_flag installed;

Fault fault_of(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_GUARD_PAGE:
      return Fault::InvalidAccess;
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return Fault::BusError;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return Fault::IllegalInstruction;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
      return Fault::Arithmetic;
    case EXCEPTION_STACK_OVERFLOW:
      return Fault::StackOverflow;
    default:
      return Fault::Other;
  }
}

// The wall-clock milliseconds; 0 before 1970.
std::uint64_t now_ms() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  // 100-nanosecond ticks since 1601; 1970 is 11,644,473,600 seconds later.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ull;
  return ticks > kUnixEpoch ? (ticks - kUnixEpoch) / 10000u : 0;
}

bool create_and_write(const wchar_t* path, const char* bytes, std::size_t size) {
  HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;  // above all: the file is there already and stays
  DWORD written = 0;
  ::WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr);
  ::CloseHandle(file);
  return true;
}

void write_fault_file(Fault fault) {
  const Prepared* prepared = ready.load(std::memory_order_acquire);
  if (!prepared) return;
  char text[kMostFaultFileBytes + kTimeDigits];
  const std::size_t size = compose_fault_file(prepared->entries[static_cast<std::size_t>(fault)], now_ms(), text);
  if (size == 0) return;
  create_and_write(prepared->path, text, size);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  write_fault_file(fault_of(code));
  return earlier_filter ? earlier_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int signal) {
  if (!abort_expected.load(std::memory_order_relaxed)) write_fault_file(Fault::Abort);
  // The runtime reset the handler to the default before calling this one.
  if (earlier_abort != SIG_DFL && earlier_abort != SIG_IGN && earlier_abort != SIG_ERR) earlier_abort(signal);
}

}  // namespace

void guard_this_thread() {
  // Room for the filter to run after the stack overflowed.
  ULONG guarantee = kStackGuarantee;
  ::SetThreadStackGuarantee(&guarantee);
}

void install_fault_handlers() {
  std::call_once(installed, [] {
    guard_this_thread();
    earlier_filter = ::SetUnhandledExceptionFilter(on_unhandled_exception);
    earlier_abort = std::signal(SIGABRT, on_abort);
  });
}

void prepare_fault_file(const FaultFile& file) {
  std::lock_guard lock(prepare_lock);
  Prepared& slot = slots[next_slot];
  next_slot = 1 - next_slot;
  const std::wstring& path = file.path.native();
  if (path.size() + 1 > kMostPathUnits || path.find(L'\0') != std::wstring::npos) {
    ready.store(nullptr, std::memory_order_release);
    return;
  }
  std::memcpy(slot.path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  fill_fault_entries(slot.entries, file);
  ready.store(&slot, std::memory_order_release);
}

void expect_abort() { abort_expected.store(true, std::memory_order_relaxed); }

bool write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  return create_and_write(path.c_str(), bytes.data(), bytes.size());
}

}  // namespace corvanth::os
