/*
 * Makes error reports out of crashes, caught errors, page messages and stored records, passing
 * their texts through the scrubbing rules, and turns finished reports into keys and log lines.
 * caught_report starts from native_report, while page_report and rescrub_report fill a new Report
 * field by field. The private words come from the caller, except in device_info, which gathers
 * them itself when it needs them. Nothing is kept between calls.
 */
#include "errors/builders.h"

#include <algorithm>
#include <chrono>

#include "errors/field_checks.h"
#include "errors/private_words.h"
#include "errors/scrub.h"
#include "os/system.h"

namespace corvanth {

namespace {

constexpr std::uint32_t kLeastCount = 1;
constexpr std::uint32_t kMostCount = 1000;

// Gives one frame at most, and none when there is no position or its file name is refused. Line
// and column numbers that are too large are lowered to the limit rather than costing the frame.
std::vector<Frame> frames_at(const std::optional<SourcePosition>& where) {
  if (!where) return {};
  std::optional<std::string> file = clean_source_file(where->file);
  if (!file) return {};
  return {Frame{std::move(*file), std::min(where->line, kMaxLineOrColumn), std::min(where->column, kMaxLineOrColumn),
                std::nullopt}};
}

// Uses only the first frame and leaves out its column, so two errors on one line of a file share a
// place.
std::string place_of(const Report& report) {
  if (report.frames.empty()) return {};
  const Frame& first = report.frames.front();
  return first.file + ":" + std::to_string(first.line);
}

}  // namespace

SourcePosition SourcePosition::of(const std::source_location& where) {
  return {where.file_name(), static_cast<std::uint32_t>(where.line()), static_cast<std::uint32_t>(where.column())};
}

Report native_report(std::string_view message, const std::optional<SourcePosition>& where, std::uint64_t at_ms,
                     const std::vector<std::string>& words) {
  Report report;
  report.kind = ReportKind::Panic;
  report.source = std::string(NATIVE_SOURCE);
  report.code = std::nullopt;
  report.message = scrub_message(message, words);
  report.frames = frames_at(where);
  report.at_ms = at_ms;
  report.count = 1;
  return report;
}

Report caught_report(std::string_view code, std::string_view message, const SourcePosition& where,
                     std::uint64_t at_ms, const std::vector<std::string>& words) {
  // Starting from native_report gives both kinds the same scrubbing and frame rules; only kind and
  // code are then replaced.
  Report report = native_report(message, where, at_ms, words);
  report.kind = ReportKind::Caught;
  report.code = safe_code(code);
  return report;
}

std::optional<Report> page_report(FromPage from, std::string_view label, std::uint64_t at_ms,
                                  const std::vector<std::string>& words) {
  // Lists the kinds that are allowed, so a kind added later is refused until it is named here.
  if (from.kind != ReportKind::JsError && from.kind != ReportKind::JsRejection && from.kind != ReportKind::Caught)
    return std::nullopt;
  Report report;
  report.kind = from.kind;
  // The source comes from the window's label and the time from the caller, not from what the page
  // sent.
  report.source = std::string(source_name(label));
  report.code = from.code ? safe_code(*from.code) : std::nullopt;
  report.message = scrub_message(from.message, words);
  report.frames = scrub_frames(std::move(from.frames));
  report.at_ms = at_ms;
  report.count = 1;
  return report;
}

Report rescrub_report(Report stored, const std::vector<std::string>& words) {
  // Filling a new report means that a field added to Report keeps its default here until it is
  // copied and checked.
  Report report;
  report.kind = stored.kind;
  // Each word source_name can return maps to itself, so a source that was valid when stored comes
  // back unchanged.
  report.source = std::string(source_name(stored.source));
  report.code = stored.code ? safe_code(*stored.code) : std::nullopt;
  report.message = scrub_message(stored.message, words);
  report.frames = scrub_frames(std::move(stored.frames));
  report.at_ms = stored.at_ms;
  // A stored 0 becomes 1 and 5000 becomes 1000.
  report.count = std::clamp(stored.count, kLeastCount, kMostCount);
  return report;
}

// The result points at a constant, not into the label, so it outlives the label.
std::string_view source_name(std::string_view label) {
  for (std::string_view word : {std::string_view("settings"), std::string_view("player"), std::string_view("pill"),
                                std::string_view("card"), std::string_view("note"), NATIVE_SOURCE})
    if (label == word) return word;
  // Only this word matches by its beginning: "snip-2" gives "snip", while "settings-2" gives
  // "other".
  if (label.size() >= 4 && label.substr(0, 4) == "snip") return "snip";
  return "other";
}

// Time and count are left out, so the same error at another moment gets the same key. The
// separators stay when a part is absent: a report without a code has "||" between source and
// message.
std::string report_key(const Report& report) {
  std::string key(variant_name(report.kind));
  key += '|';
  key += report.source;
  key += '|';
  if (report.code) key += *report.code;
  key += '|';
  key += report.message;
  key += '|';
  key += place_of(report);
  return key;
}

std::string report_line(const Report& report) {
  std::string line(wire_name(report.kind));
  line += " in ";
  line += report.source;
  if (report.code) line += " (" + *report.code + ")";
  line += ": ";
  line += report.message;
  if (!report.frames.empty()) line += " at " + place_of(report);
  return line;
}

Device device_from(const SystemFacts& facts, const std::vector<std::string>& words) {
  Device device;
  // A build number decides alone: 22000 gives "11" and 19045 gives "10", and the other facts are
  // then ignored.
  if (facts.windows_build) {
    device.os_version = *facts.windows_build >= 22000 ? "11" : "10";
    device.os_build = std::to_string(*facts.windows_build);
  } else if (facts.distribution && facts.kernel) {
    // Scrubbed before the test for emptiness, because scrubbing may leave nothing of a name.
    std::string name = scrub_message(*facts.distribution, words);
    std::string kernel = scrub_message(*facts.kernel, words);
    if (!name.empty() && !kernel.empty()) {  // both or neither
      device.os_version = std::move(name);
      device.os_build = std::move(kernel);
    }
  }
  device.arch = std::string(kDeviceArch);
  return device;
}

Device device_info() {
  SystemFacts facts;
  facts.windows_build = os::windows_build_number();
  if (!facts.windows_build) {
    if (auto release = os::system_release()) {
      facts.distribution = std::move(release->distribution);
      facts.kernel = std::move(release->kernel);
    }
  }
  // With a build number device_from does not use the words, so they are not gathered.
  return device_from(facts, facts.windows_build ? std::vector<std::string>{} : private_words());
}

std::uint64_t report_time_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the cast, which would turn a negative time into a huge positive one.
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

}  // namespace corvanth
