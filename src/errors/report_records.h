#pragma once
// The records of every error report: `Report` (one fault), its `ReportKind`
// and `Frame`s, `FromPage` (what a page hands to report_error), `Device`
// (facts about the computer) and `TakenReports` (the answer of
// take_error_reports). Plain values: they hold no logic, check nothing
// beyond their types, and any thread may use its own copies.
//
// Their JSON forms are in errors/report_writer.h and errors/report_reader.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth {

// Declared in this order; the wire name is the only JSON and log form, the
// variant name serves only in the store's duplicate key.
enum class ReportKind { Panic, JsError, JsRejection, WebviewFailed, Caught };

inline constexpr ReportKind kReportKinds[] = {ReportKind::Panic, ReportKind::JsError, ReportKind::JsRejection,
                                              ReportKind::WebviewFailed, ReportKind::Caught};

// "panic", "js_error", "js_rejection", "webview_failed", "caught".
std::string_view wire_name(ReportKind kind);
// "Panic", "JsError", "JsRejection", "WebviewFailed", "Caught".
std::string_view variant_name(ReportKind kind);
// The kind whose wire name equals the text byte for byte; case matters and a
// variant name is no wire name.
std::optional<ReportKind> report_kind_named(std::string_view wire);

// One place in code on the fault's path.
struct Frame {
  std::string file;    // a page file such as "player/player.js", or a shortened native path
  std::uint32_t line = 0;    // 0 when the page had no usable number
  std::uint32_t column = 0;  // 0 when the page had no usable number
  std::optional<std::string> function;

  bool operator==(const Frame&) const = default;
};

// One fault.
struct Report {
  ReportKind kind = ReportKind::Caught;
  std::string source;                // one of the report source words
  std::optional<std::string> code;   // lower-case letters, digits and underscores
  std::string message;               // scrubbed
  std::vector<Frame> frames;         // the place of the fault first; may be empty
  std::uint64_t at_ms = 0;           // milliseconds since 1970-01-01 UTC; 0 before that
  std::uint32_t count = 1;           // repeats merged by the store

  bool operator==(const Report&) const = default;
};

// A page's report as the page sent it: no source, time or count, which the
// native side sets.
struct FromPage {
  ReportKind kind = ReportKind::Caught;
  std::optional<std::string> code;
  std::string message;  // scrubbed by the page; scrubbed again natively
  std::vector<Frame> frames;

  bool operator==(const FromPage&) const = default;
};

// The architecture of the build, a fixed text of the program.
inline constexpr std::string_view kDeviceArch = "x86_64";

// Facts about the computer. os_version and os_build are both set or both none.
struct Device {
  std::optional<std::string> os_version;  // "10" or "11"
  std::optional<std::string> os_build;    // the Windows build number in decimal
  std::string arch = std::string(kDeviceArch);

  bool operator==(const Device&) const = default;
};

// The answer of take_error_reports.
struct TakenReports {
  std::optional<Device> device;  // none only for a window other than the player window
  std::vector<Report> reports;   // in their stored order

  bool operator==(const TakenReports&) const = default;
};

}  // namespace corvanth
