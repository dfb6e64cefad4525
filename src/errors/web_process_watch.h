#pragma once
// Web-process failures: when the process behind a window's page ends or
// hangs, no script of the page can report it, so the native side turns each
// failure into a report of kind webview_failed for the store. The code names
// the failed process's kind, the message the engine, the reason and the exit
// code; all are fixed texts and numbers, so none is scrubbed.
//
// The store tells a report on standard error once: a repeat merges into the
// pending one, or is dropped once the player window has taken it. A page
// that keeps failing is still told: from the second failure of one kind in
// one window on, the watcher writes its own line with the run's count. A
// page that stops answering is reported once until it answers again, which
// is told too.
//
// Threads: the shell calls the watcher on its main thread; the report is
// built without a lock and handed to add_report.
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/report_records.h"
#include "os/web_process_failure.h"

namespace corvanth {

class Shell;

// "browser_process_exited" … "unknown_process_exited" by COREWEBVIEW2_PROCESS_FAILED_KIND.
std::string_view process_failed_kind_name(std::int32_t kind);
// "unexpected" … "profile deleted", "unknown" for any other value.
std::string_view process_failed_reason_words(std::int32_t reason);

// kind webview_failed, source from the label, code the kind's name, message
// "{engine} {kind words} ({reason words}), exit code 0x{8 upper-case hex digits}",
// no frames, count 1.
Report webview_failed_report(std::string_view label, const os::ProcessFailure& failure, std::uint64_t at_ms);

// The line told for the `count`th failure (2 or more) like `report` in this
// run: the store's line with " (the {count}th time in this run)" after it.
std::string repeated_failure_line(const Report& report, std::uint32_t count);

// The error-watch plugin: every window's web-process failure, from now on,
// becomes a report in the store (the same failure in the same window merges),
// repeats are told with their count, and a page that answers again after it
// stopped is told on standard error.
void watch_web_processes(Shell& shell);

}  // namespace corvanth
