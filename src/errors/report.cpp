#include "errors/report.h"

#include "errors/builders.h"
#include "errors/private_words.h"
#include "errors/report_store.h"

namespace corvanth {

void report_caught(std::string_view code, std::string_view message, std::source_location place) {
  try {
    const std::uint64_t at_ms = report_time_now();
    add_report(caught_report(code, message, SourcePosition::of(place), at_ms, private_words()));
  } catch (...) {
    // Reporting an error never fails the code that caught it.
  }
}

}  // namespace corvanth
