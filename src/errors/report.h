#pragma once
// report_caught: the one call by which any part records a caught error that
// points to a fault in the program.
//
// NOT YET A REPORT: the report store (Report records, error-report.json and
// sending them while product analytics is allowed) arrives with the error
// reports module. Until then a call only writes one "CORVANTH_ERROR " line to
// standard error; callers already make the call they will keep.
#include <source_location>
#include <string_view>

namespace corvanth {

// Never fails, blocks or retries.
void report_caught(std::string_view code, std::string_view message,
                   std::source_location place = std::source_location::current());

}  // namespace corvanth
