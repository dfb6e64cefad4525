#include "errors/report.h"

#include <cstdio>
#include <string>

namespace corvanth {

void report_caught(std::string_view code, std::string_view message, std::source_location place) {
  // Stand-in until the report store exists: the line is all that is kept.
  std::string line = "CORVANTH_ERROR " + std::string(code) + ": " + std::string(message) + " (" +
                     place.file_name() + ":" + std::to_string(place.line()) + ")\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace corvanth
