// The scrubber of a build without the pattern engine (the mingw-w64 cross
// build, which has no PCRE2): a message is withheld whole, never passed on
// unscrubbed. Built in place of scrub.cpp and pattern.cpp (src/CMakeLists.txt).
#include "errors/scrub.h"

#include "support/white_space.h"

namespace corvanth {

bool scrubber_available() { return false; }

std::string scrub_message(std::string_view message, const std::vector<std::string>&) {
  if (trim_white_space(message).empty()) return {};
  return std::string(kNoScrubberMessage);
}

}  // namespace corvanth
