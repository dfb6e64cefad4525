// The report readers on any text: error-report.json (a crash's report read at
// the next start) and a page's "report" argument. A record that reads writes
// back to a text that reads as the same record.
#include <variant>

#include <nlohmann/json.hpp>

#include "check.h"
#include "errors/report_reader.h"
#include "errors/report_writer.h"
#include "support/strict_json.h"
#include "support/text.h"

using namespace corvanth;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz_text(data, size);
  const auto read = report_from_text(text);
  if (const auto* report = std::get_if<Report>(&read)) {
    const std::string written = write_report(*report);
    const auto again = report_from_text(written);
    FUZZ_CHECK(std::holds_alternative<Report>(again), "a written report does not read");
    FUZZ_CHECK(std::get<Report>(again) == *report, "a report reads back as another report");
  }
  if (!valid_utf8(text)) return 0;
  try {
    const strict_json::Value value = strict_json::parse(text);
    const auto problem = check_from_page_arg(value);
    const auto from_page = from_page_from_json(strict_json::to_json(value));
    // A key named twice is refused only by the check of the text as written.
    if (!problem) FUZZ_CHECK(std::holds_alternative<FromPage>(from_page), "a checked page report does not read");
  } catch (const strict_json::ReadError&) {
  }
  return 0;
}
