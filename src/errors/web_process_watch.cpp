/*
 * Turns each web-process failure the shell passes on into a stored report, and tells repeats on
 * standard error with a running count. watch_web_processes installs two callbacks. The failure
 * callback builds the report, counts it by its report_key in a map the callback itself keeps
 * alive, writes the repeat line if there is one, and then moves the report into the store. The
 * other callback just writes that a page answers again.
 */
#include "errors/web_process_watch.h"

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "errors/builders.h"
#include "errors/report_store.h"
#include "shell/shell.h"

namespace corvanth {

namespace {

// Row n is the name of kind n, so the order of the rows matters. A name is used twice in a report:
// as it stands for the code, and with spaces for the underscores in the message.
constexpr std::array<std::string_view, 10> kKindNames = {
    "browser_process_exited",      "render_process_exited",        "render_process_unresponsive",
    "frame_render_process_exited", "utility_process_exited",       "sandbox_helper_process_exited",
    "gpu_process_exited",          "ppapi_plugin_process_exited",  "ppapi_broker_process_exited",
    "unknown_process_exited"};

// Row n is the wording of reason n. A number past the end does not get the last row here but a
// word outside the table, so "profile deleted" stands for reason 6 alone.
constexpr std::array<std::string_view, 7> kReasonWords = {
    "unexpected", "unresponsive", "terminated", "crashed", "launch failed", "out of memory", "profile deleted"};

// The last two digits are looked at first: 11, 12 and 13 keep "th", so 112 gives "112th".
// Otherwise the last digit chooses, so 22 gives "22nd".
std::string ordinal(std::uint32_t n) {
  const std::uint32_t last_two = n % 100;
  const char* suffix = "th";
  if (last_two < 11 || last_two > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

}  // namespace

// Both tables are looked up with the value taken as unsigned: every negative
// value falls to the last row.
std::string_view process_failed_kind_name(std::int32_t kind) {
  const auto index = static_cast<std::uint32_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : kKindNames.back();
}

std::string_view process_failed_reason_words(std::int32_t reason) {
  const auto index = static_cast<std::uint32_t>(reason);
  return index < kReasonWords.size() ? kReasonWords[index] : "unknown";
}

Report webview_failed_report(std::string_view label, const os::ProcessFailure& failure, std::uint64_t at_ms) {
  const std::string_view name = process_failed_kind_name(failure.kind);
  std::string words(name);
  for (char& c : words)
    if (c == '_') c = ' ';
  // Room for "0x", eight digits and the terminator. The cast to 32 bits keeps a negative code
  // within eight digits: -1 prints as 0xFFFFFFFF.
  char exit_code[11];
  std::snprintf(exit_code, sizeof exit_code, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(failure.exit_code)));
  Report report;
  report.kind = ReportKind::WebviewFailed;
  report.source = std::string(source_name(label));
  report.code = std::string(name);
  report.message = std::string(failure.engine) + " " + words + " (" +
                   std::string(process_failed_reason_words(failure.reason)) + "), exit code " + exit_code;
  report.at_ms = at_ms;
  report.count = 1;
  return report;
}

std::string repeated_failure_line(const Report& report, std::uint32_t count) {
  return "CORVANTH_ERROR " + report_line(report) + " (the " + ordinal(count) + " time in this run)";
}

void watch_web_processes(Shell& shell) {
  // Failures so far in this run by report key: main thread only.
  auto seen = std::make_shared<std::map<std::string, std::uint32_t>>();
  shell.on_web_process_failed([seen](std::string label, os::ProcessFailure failure) {
    Report report = webview_failed_report(label, failure, report_time_now());
    // A key not seen before starts at zero, so the first failure counts 1 and writes no line here.
    // The key is taken while the report is still whole, before the move below.
    const std::uint32_t count = ++(*seen)[report_key(report)];
    if (count > 1) {
      const std::string line = repeated_failure_line(report, count) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    add_report(std::move(report));
  });
  shell.on_web_process_recovered([](std::string label) {
    std::fprintf(stderr, "Corvanth's pages answer again (the %s window's page had stopped answering).\n",
                 std::string(source_name(label)).c_str());
  });
}

}  // namespace corvanth
