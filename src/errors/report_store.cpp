/*
 * Carries reports from the place of a fault to the player window. A page's report goes through
 * report_error into add_report, where native ones enter directly; insert merges, keeps or drops it
 * under the store's lock, and the window is then told. take_error_reports later moves the list
 * out, while the seen keys stay and keep a taken fault from coming back. The report path, the
 * shell and the end flag are atomics outside that lock, so reading them never waits.
 */
#include "errors/report_store.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <system_error>

#include "dispatch/dispatcher.h"
#include "errors/builders.h"
#include "errors/private_words.h"
#include "errors/report_reader.h"
#include "errors/report_writer.h"
#include "shell/shell.h"

namespace corvanth {

namespace {

// The store this thread holds, so that its own try fails instead of locking twice.
thread_local const ReportStore* held_here = nullptr;

std::atomic<const std::filesystem::path*> stored_report_path{nullptr};
std::atomic<Shell*> report_shell{nullptr};
std::atomic<bool> report_events_ended{false};

}  // namespace

// held_here is set only once the lock is ours. The former value is kept so that a hold on another
// store inside this one can put it back.
ReportStore::Hold::Hold(ReportStore& store) : store_(store) {
  store_.lock_.lock();
  outer_ = held_here;
  held_here = &store_;
}

ReportStore::Hold::~Hold() {
  held_here = outer_;
  store_.lock_.unlock();
}

ReportStore::TryHold::TryHold(ReportStore& store) : store_(store) {
  // The test of held_here must come first: try_lock on a std::mutex that the same thread owns is
  // undefined behaviour.
  if (held_here == &store_ || !store_.lock_.try_lock()) return;
  held_ = true;
  outer_ = held_here;
  held_here = &store_;
}

ReportStore::TryHold::~TryHold() {
  // A failed try changed nothing, so it must neither unlock nor touch held_here.
  if (!held_) return;
  held_here = outer_;
  store_.lock_.unlock();
}

bool ReportStore::held_by_this_thread() const { return held_here == this; }

bool ReportStore::insert(Report report) {
  const std::string key = report_key(report);
  // Repeats of a pending report merge, also once the budget is spent.
  for (Report& pending : pending_) {
    if (report_key(pending) != key) continue;
    // Summed in 64 bits so that two large 32-bit counts cannot wrap before the cap: 999 + 5 gives
    // 1004, stored as 1000.
    const std::uint64_t sum = std::uint64_t{pending.count} + report.count;
    pending.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, kMostCount));
    // A merge answers false too, which keeps add_report from logging or signalling a repeat.
    return false;
  }
  if (seen_keys_.size() >= kMostKeys) return false;
  const bool from_window = report.source != NATIVE_SOURCE;
  // After 12 window keys a new window fault is dropped here, before its key is stored, so it uses
  // up none of the 20; a native fault still gets in.
  if (from_window && window_keys_ >= kMostWindowKeys) return false;
  // A report whose like was taken earlier in this run is not reported again.
  if (!seen_keys_.insert(key).second) return false;
  // Counted only after the key proved new, so repeats of a taken report cost windows nothing.
  if (from_window) ++window_keys_;
  pending_.push_back(std::move(report));
  return true;
}

std::vector<Report> ReportStore::take_pending() {
  std::vector<Report> taken;
  taken.swap(pending_);
  return taken;
}

ReportStore& report_store() {
  static ReportStore store;
  return store;
}

void set_report_path(const std::filesystem::path& path) {
  auto* fresh = new std::filesystem::path(path);
  const std::filesystem::path* none = nullptr;
  // Lives for the whole run: the crash hook may read it at any moment.
  if (!stored_report_path.compare_exchange_strong(none, fresh)) delete fresh;
}

// The acquire load pairs with the exchange in set_report_path, so a reader that sees the pointer
// also sees the finished path.
const std::filesystem::path* report_path() { return stored_report_path.load(std::memory_order_acquire); }

void set_report_shell(Shell& shell) {
  Shell* none = nullptr;
  report_shell.compare_exchange_strong(none, &shell);
}

void end_report_events() { report_events_ended.store(true); }

void add_report(Report report) {
  try {
    // Built before the report is moved into the store, and before the lock is taken.
    const std::string line = "CORVANTH_ERROR " + report_line(report) + "\n";
    ReportStore& store = report_store();
    bool appended;
    {
      ReportStore::Hold hold(store);
      appended = store.insert(std::move(report));
    }
    if (!appended) return;
    std::fwrite(line.data(), 1, line.size(), stderr);
    // With no shell yet, or after the events ended, the report still waits in the store for a
    // take.
    Shell* shell = report_shell.load();
    if (shell && !report_events_ended.load()) shell->emit_to("player", "player:errors", "null");
  } catch (...) {
    // Reporting never fails its caller; what cannot be kept is dropped.
  }
}

void add_panic_report(Report report) {
  ReportStore& store = report_store();
  ReportStore::TryHold hold(store);
  if (!hold.held()) return;
  try {
    store.insert(std::move(report));
  } catch (...) {
  }
}

// The label is the calling window's, passed beside the record, since FromPage has no field for it.
void report_error(std::string_view label, FromPage from) {
  try {
    const std::uint64_t at_ms = report_time_now();
    if (auto report = page_report(std::move(from), label, at_ms, private_words())) add_report(std::move(*report));
  } catch (...) {
  }
}

TakenReports take_error_reports(std::string_view label) {
  if (label != "player") return {};
  ReportStore& store = report_store();
  TakenReports taken;
  {
    ReportStore::Hold hold(store);
    taken.reports = store.take_pending();
  }
  // The file is removed only after the reports have left the store and the lock is free; without a
  // panic among them it stays.
  if (std::any_of(taken.reports.begin(), taken.reports.end(),
                  [](const Report& r) { return r.kind == ReportKind::Panic; }))
    remove_stored_report();
  taken.device = device_info();
  return taken;
}

void remove_stored_report() {
  const std::filesystem::path* path = report_path();
  if (!path) return;
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

void install_error_commands(Dispatcher& dispatcher) {
  dispatcher.set_check("report_error", "report", check_from_page_arg);
  dispatcher.set_body("report_error", [](const Call& call) {
    auto read = from_page_from_json(call.arg("report"));
    // The dispatcher has checked the argument, as written, with the same reader.
    if (auto* reason = std::get_if<std::string>(&read)) return Answer::refuse(*reason);
    report_error(call.window, std::get<FromPage>(std::move(read)));
    return Answer::ok();
  });
  dispatcher.set_body("take_error_reports", [](const Call& call) {
    return Answer::ok_text(write_taken_reports(take_error_reports(call.window)));
  });
}

}  // namespace corvanth
