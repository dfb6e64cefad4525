#pragma once
// The report builders: every Report the native side keeps, but for the
// web-process failures, is made here, so one set of rules decides what a
// report may hold whatever its origin. Beside them the shared helpers: a
// window label's source word, the store's duplicate key, the log line, the
// device facts and the report clock.
//
// The builders are pure: the caller stamps the time and gathers the private
// words. No state, no lock, no input or output: any thread, the crashing
// one included.
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "errors/report_records.h"

namespace corvanth {

// The source word of the reports the native side makes about itself
// (panics and caught errors); no window bears it as its label.
inline constexpr std::string_view NATIVE_SOURCE = "native";

// Where in the program's code a native report comes from: the file as the
// build recorded it, the line and the column.
struct SourcePosition {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  static SourcePosition of(const std::source_location& where);
};

// A panic of the native side: kind panic, source NATIVE_SOURCE, code null,
// the message scrubbed with the words, one frame from the position when its
// file survives clean_source_file (function null), count 1.
Report native_report(std::string_view message, const std::optional<SourcePosition>& where, std::uint64_t at_ms,
                     const std::vector<std::string>& words);

// An error the program's own code caught: as native_report with the caller's
// position, kind caught, and the code when it is a safe code.
Report caught_report(std::string_view code, std::string_view message, const SourcePosition& where,
                     std::uint64_t at_ms, const std::vector<std::string>& words);

// A page's report: nothing for the kinds a page may not send (panic,
// webview_failed); else source from the window's label, the code when safe,
// the message scrubbed, the frames through scrub_frames, count 1.
std::optional<Report> page_report(FromPage from, std::string_view label, std::uint64_t at_ms,
                                  const std::vector<std::string>& words);

// A panic report read back from error-report.json, checked again with this
// run's rules and words: unknown source to "other", unsafe code to null,
// message scrubbed, frames cleaned, count brought into 1 to 1,000; kind and
// time kept.
Report rescrub_report(Report stored, const std::vector<std::string>& words);

// One of "settings", "player", "pill", "card", "note", "snip",
// NATIVE_SOURCE or "other", from the whole label, case-sensitively.
std::string_view source_name(std::string_view label);

// "{variant}|{source}|{code}|{message}|{file}:{line}" (code and place empty
// when absent): reports with equal keys are one report to the store.
std::string report_key(const Report& report);

// "{wire} in {source}[ ({code})]: {message}[ at {file}:{line}]": what the
// store writes after "CORVANTH_ERROR ".
std::string report_line(const Report& report);

// The computer's facts from what the system tells: on Windows the build
// number ("11" from build 22000 on, else "10"); elsewhere the distribution's
// name and the kernel release, both scrubbed with the words; both null when
// nothing is known. arch is always "x86_64".
struct SystemFacts {
  std::optional<std::uint32_t> windows_build;
  std::optional<std::string> distribution;
  std::optional<std::string> kernel;
};
Device device_from(const SystemFacts& facts, const std::vector<std::string>& words);

// device_from of this system, read afresh at every call.
Device device_info();

// Whole milliseconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t report_time_now();

}  // namespace corvanth
