#include "os/win32/build_number_text.h"

namespace corvanth::os {

namespace {

// Unicode White_Space, the set a general-purpose trim removes. UTF-16 is
// enough here: no white space lies outside the Basic Multilingual Plane.
bool is_white_space(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::optional<std::uint32_t> parse_build_number(std::u16string_view text) {
  // The registry may hand back the terminator (or several) as part of the data.
  while (!text.empty() && text.back() == u'\0') text.remove_suffix(1);
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);

  if (!text.empty() && text.front() == u'+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;

  std::uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    std::uint32_t digit = c - u'0';
    if (value > (UINT32_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace corvanth::os
