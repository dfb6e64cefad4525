#pragma once
// The process's own fatal faults: a bad memory access, a bus error, an
// illegal instruction, an arithmetic fault, an abort (POSIX: SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT; Windows: the unhandled-exception filter and the C
// runtime's SIGABRT). Each one leaves a report file prepared ahead of time,
// then ends in whatever handler was installed before.
//
// The handlers run where nothing may allocate, lock or wait (inside a signal
// handler, or on a thread whose heap may be broken), so the file's path and
// its bytes are made ready by prepare_fault_file; the handler only formats
// the time into them, creates the file when none exists and writes it with
// one call.
//
// Threads: install_fault_handlers once, on the main thread, first thing;
// prepare_fault_file from any thread; guard_this_thread on each thread that
// wants a stack overflow reported too.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvanth::os {

enum class Fault {
  InvalidAccess,       // SIGSEGV, EXCEPTION_ACCESS_VIOLATION
  BusError,            // SIGBUS, EXCEPTION_IN_PAGE_ERROR, misaligned data
  IllegalInstruction,  // SIGILL, illegal or privileged instruction
  Arithmetic,          // SIGFPE, division by zero and floating-point traps
  Abort,               // SIGABRT: abort(), a failed assertion
  StackOverflow,       // Windows only: POSIX tells it apart from InvalidAccess by no signal
  Other,               // any other unhandled structured exception (Windows)
};
inline constexpr std::size_t kFaultCount = 7;

// What a fault leaves: before[fault] + the time of the fault in whole
// milliseconds since 1970-01-01 UTC (decimal, 0 before 1970) + after[fault],
// written to `path` only when no file of that name exists yet. A fault whose
// texts are both empty writes nothing. At most kMostFaultFileBytes in all
// (with the 20 digits of the time); a longer entry writes nothing.
struct FaultFile {
  std::filesystem::path path;
  std::array<std::string, kFaultCount> before;
  std::array<std::string, kFaultCount> after;
};
inline constexpr std::size_t kMostFaultFileBytes = 2048;

// Installs the fault handlers around the ones installed before them, and
// gives the calling thread an alternate stack. A second call does nothing.
// Until prepare_fault_file, a fault writes nothing and only chains.
void install_fault_handlers();

// Makes ready what the handlers write; a later call replaces it. A signal on
// another thread meanwhile sees the old file or the new, never half of one.
void prepare_fault_file(const FaultFile& file);

// Lets the fault handlers run on the calling thread when its own stack is
// used up: a stack of their own (POSIX sigaltstack, freed when the thread
// ends) or a stack guarantee (Windows). A thread that already has one keeps
// it. Threads without it still report every fault but a stack overflow.
void guard_this_thread();

// The coming abort ends a fault that was recorded already (a panic, an
// uncaught exception): the abort handler writes nothing and only chains.
void expect_abort();

// Creates `path` and writes `bytes` into it with one write, only when no file
// of that name exists (an atomic create-if-absent). Answers true when the
// file was made. Every failure is silent; a failed write may leave a partial file.
bool write_new_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvanth::os
