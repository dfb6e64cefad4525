/*
 * Builds the JSON text of reports by appending to one string, without spaces and with keys in a
 * fixed order. write_report and write_taken_reports stand on top of the put_ helpers, which each
 * append one piece and leave commas to what follows: put_key writes the comma before its key, and
 * the list loops write it before each element but the first. Absent optionals are written as null,
 * so every key is always there.
 */
#include "errors/report_writer.h"

#include <charconv>

#include "support/text.h"

namespace corvanth {

namespace {

void put_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // The loop has no step of its own: next_scalar moves pos past a whole character, and the ASCII
  // path below moves it by one.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      const std::size_t start = pos;
      const char32_t c = next_scalar(text, pos);
      // U+FFFD can be the answer for malformed bytes or the character really in the text.
      // Comparing the source bytes tells them apart: malformed ones are replaced, a real one is
      // copied like any other character.
      if (c == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD")
        out += "\xEF\xBF\xBD";
      else
        out.append(text.substr(start, pos - start));
      continue;
    }
    ++pos;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  out += '"';
}

void put_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    put_text(out, *text);
  else
    out += "null";
}

void put_number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 bytes always suffice and ec needs no check.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// The key is not escaped, so it must be a plain name. Pass first right after an opening brace, or
// a stray comma breaks the JSON.
void put_key(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void put_frame(std::string& out, const Frame& frame) {
  out += '{';
  put_key(out, "file", true);
  put_text(out, frame.file);
  put_key(out, "line");
  put_number(out, frame.line);
  put_key(out, "column");
  put_number(out, frame.column);
  put_key(out, "function");
  put_optional_text(out, frame.function);
  out += '}';
}

void put_report(std::string& out, const Report& report) {
  out += '{';
  put_key(out, "kind", true);
  put_text(out, wire_name(report.kind));
  put_key(out, "source");
  put_text(out, report.source);
  put_key(out, "code");
  put_optional_text(out, report.code);
  put_key(out, "message");
  put_text(out, report.message);
  put_key(out, "frames");
  out += '[';
  for (std::size_t i = 0; i < report.frames.size(); ++i) {
    if (i) out += ',';
    put_frame(out, report.frames[i]);
  }
  out += ']';
  put_key(out, "atMs");
  put_number(out, report.at_ms);
  put_key(out, "count");
  put_number(out, report.count);
  out += '}';
}

void put_device(std::string& out, const Device& device) {
  out += '{';
  put_key(out, "osVersion", true);
  put_optional_text(out, device.os_version);
  put_key(out, "osBuild");
  put_optional_text(out, device.os_build);
  put_key(out, "arch");
  put_text(out, device.arch);
  out += '}';
}

}  // namespace

std::string write_report(const Report& report) {
  std::string out;
  put_report(out, report);
  return out;
}

std::string write_taken_reports(const TakenReports& taken) {
  std::string out = "{";
  put_key(out, "device", true);
  if (taken.device)
    put_device(out, *taken.device);
  else
    out += "null";
  put_key(out, "reports");
  out += '[';
  for (std::size_t i = 0; i < taken.reports.size(); ++i) {
    if (i) out += ',';
    put_report(out, taken.reports[i]);
  }
  // Closes the list and the object opened at the start; with no reports the list is [].
  out += "]}";
  return out;
}

}  // namespace corvanth
