/*
 * Trims in two forward passes over decoded characters, answering a view into the caller's bytes.
 */
#include "support/white_space.h"

#include "support/text.h"

namespace corvanth {

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_white_space(next_scalar(text, next))) break;
    start = next;
  }
  std::size_t end = start;
  for (std::size_t pos = start; pos < text.size();) {
    // Inner white space stays: " a b " gives start 1 and end 4.
    if (!is_white_space(next_scalar(text, pos))) end = pos;
  }
  return text.substr(start, end - start);
}

}  // namespace corvanth
