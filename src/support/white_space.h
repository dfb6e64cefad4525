#pragma once
// Unicode's White_Space property, and trimming UTF-8 text by it. Shortcut
// texts, report words and report lines are trimmed by this set (which holds
// U+0085 and not U+FEFF, unlike a web page's String.prototype.trim).
#include <string_view>

namespace corvanth {

constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without White_Space characters at either end. Invalid bytes are
// not white space and stay.
std::string_view trim_white_space(std::string_view text);

}  // namespace corvanth
