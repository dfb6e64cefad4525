#pragma once
// The report store: the reports that wait for the player window, repeats
// of one fault merged into one report with a count, and a bound on how many
// distinct faults one run reports. Around it the ways in (add_report,
// add_panic_report for the crash hook, report_error for pages) and the one
// way out (take_error_reports, for the player window only).
//
// Threads: one exclusive lock guards the pending list and the seen keys,
// held only to merge, append or move the list out; the log line, the event,
// the file removal and the device facts come after it is released. Adds
// come from any thread. add_panic_report never waits: it tries the lock, and
// knows when this very thread holds it already (a crash inside an add or a
// take), so it never locks a mutex twice.
//
// The distinct-fault budget of a run is 20 keys, split so that pages cannot
// use up what a later native fault needs: reports from windows (page
// reports and web-process failures) may take at most 12 keys, and native
// reports (panics and caught errors, source NATIVE_SOURCE) may take every
// key left, so at least 8 stay theirs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "errors/report_records.h"

namespace corvanth {

class Dispatcher;
class Shell;

class ReportStore {
 public:
  static constexpr std::size_t kMostKeys = 20;        // distinct reports in a run
  static constexpr std::size_t kMostWindowKeys = 12;  // of those, from windows
  static constexpr std::uint32_t kMostCount = 1000;

  // Holds the store's lock, waiting for it.
  class Hold {
   public:
    explicit Hold(ReportStore& store);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ReportStore& store_;
    const ReportStore* outer_;
  };

  // Tries the lock without waiting; held() tells whether it got it. Fails
  // at once when this thread holds the lock already.
  class TryHold {
   public:
    explicit TryHold(ReportStore& store);
    ~TryHold();
    TryHold(const TryHold&) = delete;
    TryHold& operator=(const TryHold&) = delete;
    bool held() const { return held_; }

   private:
    ReportStore& store_;
    const ReportStore* outer_ = nullptr;
    bool held_ = false;
  };

  // The caller holds the lock. Merges the report into a pending one with
  // the same key (its count grows, capped at 1,000; nothing else changes),
  // or appends it as a new entry when its key is new to this run and the
  // budget allows. True only when appended; the report is consumed always.
  bool insert(Report report);

  // The caller holds the lock. Moves the pending reports out; the seen keys stay.
  std::vector<Report> take_pending();

  // The caller holds the lock.
  const std::vector<Report>& pending() const { return pending_; }
  std::size_t seen_key_count() const { return seen_keys_.size(); }

  bool held_by_this_thread() const;

 private:
  std::mutex lock_;
  std::vector<Report> pending_;
  std::set<std::string> seen_keys_;
  std::size_t window_keys_ = 0;
};

// The process-wide store, made on its first use.
ReportStore& report_store();

// Where error-report.json lives; absent until set-up finds the local data
// folder, and for the whole run when it cannot. Set once (later sets are
// ignored); read from any thread without a lock, the crash hook's included.
void set_report_path(const std::filesystem::path& path);
const std::filesystem::path* report_path();

// The shell that "player:errors" goes through; absent until set-up's first
// step. Set once, like the path. end_report_events, when the shell's event
// loop has ended and before the shell goes, stops the events for good.
void set_report_shell(Shell& shell);
void end_report_events();

// The ordinary add: the store lock (waiting), the insert, then, only when
// the report was appended, "CORVANTH_ERROR {report_line}" on standard error
// and "player:errors" (payload null) to the player window.
void add_report(Report report);

// The crash hook's add: only tries the lock; drops the report when it is
// held (by another thread or this one). No line, no event.
void add_panic_report(Report report);

// report_error's body: a page's report from the window labelled `label`.
// Kinds a page may not send are dropped without a word.
void report_error(std::string_view label, FromPage from);

// take_error_reports' body: for the window labelled exactly "player", the
// pending reports (the store emptied) with the device facts, and
// error-report.json deleted when a panic is among them; for any other
// window device null and no reports, the store untouched.
TakenReports take_error_reports(std::string_view label);

// Deletes error-report.json when its path is known; failures are ignored.
void remove_stored_report();

// Installs report_error (with check_from_page_arg for its "report") and
// take_error_reports into the dispatcher.
void install_error_commands(Dispatcher& dispatcher);

}  // namespace corvanth
