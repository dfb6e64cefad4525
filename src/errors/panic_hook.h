#pragma once
// The crash hook and the report file. A panic is the program's own fault:
// an invariant broke (panic()), an exception nobody caught, or a fatal
// signal or structured exception. Each becomes a report of kind panic; the
// first that finds no error-report.json leaves itself there, so that a crash
// which ends the process is still reported by the next run, and the store
// gets it when its lock is free.
//
// Threads: the hook runs on whichever thread panics, several at once if need
// be; it waits for no lock (the store and the recent private words are only
// tried) and does nothing on a thread where it is already at work but hand
// on to the earlier handler. A fatal signal's report was made ready by
// start_error_reports, since a signal handler may not allocate, lock or scrub.
// start_error_reports and install_panic_hook run on the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "errors/builders.h"
#include "errors/report_records.h"

namespace corvanth {

class Shell;

inline constexpr std::string_view kReportFileName = "error-report.json";
inline constexpr std::uintmax_t kMostStoredReportBytes = 65536;

// What a panic carries: its message (empty when it has none) and, when
// known, where it was raised.
struct PanicInfo {
  std::string_view message;
  std::optional<SourcePosition> where;
};
using PanicHandler = void (*)(const PanicInfo& info);

// Installs the handler that every panic() runs; answers the one it replaces.
// The first one writes "corvanth panicked at {file}:{line}:{column}:" and the
// message on standard error.
PanicHandler set_panic_handler(PanicHandler handler);

// Ends the program for a broken invariant: runs the panic handler with the
// message and the caller's position, then aborts.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Start-up's first step: panic_hook around the panic handler in place, a
// terminate handler around the earlier one (an uncaught exception is
// recorded with its what() text, then the earlier handler runs), and the
// fatal-fault handlers of os/crash_handlers.h. A second call does nothing.
void install_panic_hook();

// The hook: records the panic (report file, store) unless this thread is
// already inside the hook, then runs the handler it replaced.
void panic_hook(const PanicInfo& info);

// Set-up's first step: remembers the shell for the store's "player:errors"
// events; with the local data folder (nothing: the run neither loads,
// writes nor deletes the file) loads a report left by an earlier run, makes
// the fatal-signal reports ready, and adds the loaded report to the store.
void start_error_reports(Shell& shell, const std::optional<std::filesystem::path>& folder);

// Creates the folder, sets the report path to error-report.json in it, and
// reads that file: a panic report of at most 65,536 bytes comes back checked
// again (rescrub_report) and stays on disk; anything else there (too long,
// unreadable, not a report, another kind) is deleted and nothing comes back.
std::optional<Report> load_stored_report(const std::filesystem::path& folder, const std::vector<std::string>& words);

}  // namespace corvanth
