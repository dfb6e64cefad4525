/*
 * Turns strict_json values into Report and FromPage records, or into a message saying why they do
 * not fit. read_report and read_from_page share the small readers above them, and each passes
 * read_record a callback that receives a field index with its item. A misfit found at any depth
 * throws ReadError, which ends the whole read, so no half-filled record is handed out.
 * report_from_text and check_from_page_arg catch it and answer text, while from_page_from_json
 * hands its reader to read_from_json.
 */
#include "errors/report_reader.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace corvanth {

namespace sj = strict_json;

namespace {

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::string read_text(const sj::Value& value) {
  std::string text = sj::read_string(value);
  if (!valid_utf8(text)) sj::fail(value, "invalid unicode in a string, expected UTF-8");
  return text;
}

// A null and an absent field both end as no value; callers that must tell them apart keep their
// own note of which fields came.
std::optional<std::string> read_optional_text(const sj::Value& value) {
  if (value.kind == sj::Kind::Null) return std::nullopt;
  return read_text(value);
}

// The limit kU32Max given to read_unsigned is what keeps the narrowing cast from losing digits.
std::uint32_t read_u32(const sj::Value& value) {
  return static_cast<std::uint32_t>(sj::read_unsigned(value, kU32Max, "u32"));
}

// Object keys are kept (compared with ours), so they must be UTF-8 too.
void check_keys(const sj::Value& value) {
  // Checks the keys of this one object, unknown ones included, before a field is read. The error
  // is placed by the key's own end, as a key is not a Value that fail could point to.
  for (const sj::Member& member : value.members)
    if (!valid_utf8(member.key)) throw sj::ReadError("invalid unicode in a key, expected UTF-8", member.key_end);
}

// The name comes apart from the value because in the object form it is a key; the error then
// points at the object around it.
ReportKind read_kind_name(const sj::Value& at, std::string_view name) {
  if (auto kind = report_kind_named(name)) return *kind;
  sj::fail(at, sj::unknown_variant(name, {"panic", "js_error", "js_rejection", "webview_failed", "caught"}));
}

// A wire name, or {"<wire name>": null}.
ReportKind read_kind(const sj::Value& value) {
  if (value.kind == sj::Kind::String) return read_kind_name(value, value.text);
  if (value.kind != sj::Kind::Object) sj::fail(value, sj::invalid_type(value, "string or map"));
  // Both {} and an object with two keys fail here, which also makes front() below valid.
  if (value.members.size() != 1) sj::fail(value, sj::invalid_value(value, "map with a single key"));
  const sj::Member& only = value.members.front();
  // The name is judged before its value, so {"boom": 1} fails for the unknown name and {"panic":
  // 1} for the number.
  ReportKind kind = read_kind_name(value, only.key);
  if (only.value.kind != sj::Kind::Null) sj::fail(only.value, sj::invalid_type(only.value, "unit variant"));
  return kind;
}

[[noreturn]] void missing(const sj::Value& at, std::string_view key) {
  sj::fail(at, "missing field `" + std::string(key) + "`");
}

Frame read_frame(const sj::Value& value) {
  static constexpr std::array<std::string_view, 3> kRequired = {"file", "line", "column"};
  Frame frame;
  std::array<bool, 3> seen{};
  check_keys(value);
  sj::read_record(value, kFrameExpecting, {"file", "line", "column", "function"},
                  [&](std::size_t field, const sj::Value& item) {
                    // The index is the position in the key list passed above, so that list, these
                    // cases and kRequired must keep the same order.
                    switch (field) {
                      case 0: frame.file = read_text(item); break;
                      case 1: frame.line = read_u32(item); break;
                      case 2: frame.column = read_u32(item); break;
                      default: frame.function = read_optional_text(item); break;
                    }
                    // function has index 3, beyond the end of seen, so its absence is never noted
                    // as a fault.
                    if (field < seen.size()) seen[field] = true;
                  });
  // Tested before the missing fields, so that ["a.js", 3] fails for its length of 2 and not for a
  // missing column.
  if (value.kind == sj::Kind::Array && value.items.size() < 3)
    sj::fail(value, sj::invalid_length(value.items.size(), "struct Frame with 3 or 4 elements"));
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (!seen[i]) missing(value, kRequired[i]);
  return frame;
}

// Keeps the order of the input. One bad frame fails the whole list; an empty array gives an empty
// list.
std::vector<Frame> read_frames(const sj::Value& value) {
  if (value.kind != sj::Kind::Array) sj::fail(value, sj::invalid_type(value, "a sequence"));
  std::vector<Frame> frames;
  frames.reserve(value.items.size());
  for (const sj::Value& item : value.items) frames.push_back(read_frame(item));
  return frames;
}

}  // namespace

// Reads all fields first and looks for gaps afterwards, so a wrong value is reported ahead of a
// missing key. The values are taken as written: a count above the store's cap, for example, still
// reads.
Report read_report(const sj::Value& value) {
  static constexpr std::array<std::string_view, 7> kKeys = {"kind",   "source", "code", "message",
                                                            "frames", "atMs",   "count"};
  Report report;
  std::array<bool, 7> seen{};
  check_keys(value);
  sj::read_record(value, kReportExpecting, {"kind", "source", "code", "message", "frames", "atMs", "count"},
                  [&](std::size_t field, const sj::Value& item) {
                    switch (field) {
                      case 0: report.kind = read_kind(item); break;
                      case 1: report.source = read_text(item); break;
                      case 2: report.code = read_optional_text(item); break;
                      case 3: report.message = read_text(item); break;
                      case 4: report.frames = read_frames(item); break;
                      case 5: report.at_ms = sj::read_unsigned(item, kU64Max, "u64"); break;
                      default: report.count = read_u32(item); break;
                    }
                    // Every one of the seven indexes has its slot here, code's too; the exception
                    // for code is made in the loop below.
                    seen[field] = true;
                  });
  if (value.kind == sj::Kind::Array && value.items.size() < kKeys.size())
    sj::fail(value, sj::invalid_length(value.items.size(), "struct Report with 7 elements"));
  // Names the first gap in declared order. An absent code passes and stays none, the record's
  // default.
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (!seen[i] && kKeys[i] != "code") missing(value, kKeys[i]);
  return report;
}

FromPage read_from_page(const sj::Value& value) {
  FromPage page;
  // The flags are needed because the record's defaults, Caught and an empty message, look just
  // like values that a page could have sent.
  bool kind_seen = false;
  bool message_seen = false;
  check_keys(value);
  sj::read_record(value, kFromPageExpecting, {"kind", "code", "message", "frames"},
                  [&](std::size_t field, const sj::Value& item) {
                    switch (field) {
                      case 0:
                        page.kind = read_kind(item);
                        kind_seen = true;
                        break;
                      case 1: page.code = read_optional_text(item); break;
                      case 2:
                        page.message = read_text(item);
                        message_seen = true;
                        break;
                      default: page.frames = read_frames(item); break;
                    }
                  });
  // With three elements code is always among them, so an array without a code has to write null in
  // second place.
  if (value.kind == sj::Kind::Array && value.items.size() < 3)
    sj::fail(value, sj::invalid_length(value.items.size(), "struct FromPage with 3 or 4 elements"));
  if (!kind_seen) missing(value, "kind");
  if (!message_seen) missing(value, "message");
  return page;
}

// Only ReadError becomes text; any other exception, such as a failed allocation, goes on to the
// caller.
std::variant<Report, std::string> report_from_text(std::string_view text) {
  try {
    return read_report(sj::parse(text));
  } catch (const sj::ReadError& error) {
    return error.with_position();
  }
}

std::variant<FromPage, std::string> from_page_from_json(const nlohmann::json& json) {
  return sj::read_from_json(json, read_from_page);
}

// The record is read only for its failures and then dropped; the command's body reads the argument
// again to get it.
std::optional<std::string> check_from_page_arg(const sj::Value& value) {
  try {
    read_from_page(value);
    return std::nullopt;
  } catch (const sj::ReadError& error) {
    return std::string(error.what());
  }
}

}  // namespace corvanth
