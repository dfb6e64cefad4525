#include "errors/web_process_watch.h"

#include <array>
#include <cstdio>

#include "errors/builders.h"
#include "errors/report_store.h"
#include "shell/shell.h"

namespace corvanth {

namespace {

constexpr std::array<std::string_view, 10> kKindNames = {
    "browser_process_exited",      "render_process_exited",        "render_process_unresponsive",
    "frame_render_process_exited", "utility_process_exited",       "sandbox_helper_process_exited",
    "gpu_process_exited",          "ppapi_plugin_process_exited",  "ppapi_broker_process_exited",
    "unknown_process_exited"};

constexpr std::array<std::string_view, 7> kReasonWords = {
    "unexpected", "unresponsive", "terminated", "crashed", "launch failed", "out of memory", "profile deleted"};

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
  char exit_code[11];
  std::snprintf(exit_code, sizeof exit_code, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(failure.exit_code)));
  Report report;
  report.kind = ReportKind::WebviewFailed;
  report.source = std::string(source_name(label));
  report.code = std::string(name);
  report.message = "WebView2 " + words + " (" + std::string(process_failed_reason_words(failure.reason)) +
                   "), exit code " + exit_code;
  report.at_ms = at_ms;
  report.count = 1;
  return report;
}

void watch_web_processes(Shell& shell) {
  shell.on_web_process_failed([](std::string label, os::ProcessFailure failure) {
    add_report(webview_failed_report(label, failure, report_time_now()));
  });
}

}  // namespace corvanth
