#include "os/x11/atspi_text.h"

#include "support/text.h"

namespace corvanth::os::x11 {

namespace {

constexpr char32_t kPadding = 0xFEFF;

bool supplementary(char32_t c) { return c >= 0x10000; }

}  // namespace

bool has_supplementary(std::string_view text) {
  // Only a four-byte sequence encodes such a character.
  for (const char byte : text)
    if ((static_cast<unsigned char>(byte) & 0xF8) == 0xF0) return true;
  return false;
}

std::optional<std::size_t> chromium_offset_meant(std::string_view text, std::size_t reported) {
  std::size_t units = 0;
  std::size_t pos = 0;
  for (std::size_t n = 0; n < reported; ++n) {
    if (pos >= text.size()) return std::nullopt;
    units += supplementary(next_scalar(text, pos)) ? 2 : 1;
  }
  return units;
}

bool chromium_fails_at(std::string_view text, std::size_t offset) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size() && units < offset;) {
    if (supplementary(next_scalar(text, pos))) {
      if (units + 1 == offset) return true;  // between the pair's two units
      units += 2;
    } else {
      units += 1;
    }
  }
  return false;
}

std::string without_emoji_padding(std::string_view text) {
  if (!has_supplementary(text)) return std::string(text);
  // Padded only if every such character is followed by U+FEFF.
  for (std::size_t pos = 0; pos < text.size();) {
    if (!supplementary(next_scalar(text, pos))) continue;
    if (pos >= text.size()) break;  // the last character, its padding cut off
    std::size_t after = pos;
    if (next_scalar(text, after) != kPadding) return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = next_scalar(text, pos);
    out.append(text.substr(begin, pos - begin));
    if (supplementary(c) && pos < text.size()) next_scalar(text, pos);  // its U+FEFF
  }
  return out;
}

}  // namespace corvanth::os::x11
