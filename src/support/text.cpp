/*
 * Decodes, writes, checks and lowercases UTF-8 without losing bytes it cannot read. to_lower walks
 * the text with next_scalar and writes through append_utf8, while valid_utf8 decodes on its own
 * and stops at the first fault.
 */
#include "support/text.h"

#include <cwctype>
#if defined(__linux__)
#include <locale.h>
#include <wctype.h>
#endif

namespace corvanth {

// pos must lie inside s. Malformed input gives U+FFFD and moves on by a single byte, so the next
// call tries again from the following byte and a loop over the text always advances.
char32_t next_scalar(std::string_view s, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Smallest scalar for each length. The bytes C0 80 decode to 0, below 0x80, and are refused as
  // an overlong form.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
#if defined(__linux__)
  // Created once and kept for the life of the process, so that lowercasing does not depend on the
  // program's current locale. If it cannot be created, the plain towlower below is used.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
#endif
  return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

// Capitals show by changing when lowered; small letters are recognised only in a to z and Greek
// alpha to omega.
bool is_cased_letter(char32_t c) { return simple_lower(c) != c || (c >= 'a' && c <= 'z') || (c >= 0x3B1 && c <= 0x3C9); }

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  bool prev_cased = false;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = next_scalar(text, pos);
    // A real U+FFFD in the text takes three bytes, while a decoding failure moves on by one. That
    // tells them apart.
    if (c == 0xFFFD && !(pos - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD")) {
      out.append(text.substr(start, pos - start));  // keep invalid bytes untouched
      prev_cased = false;
      continue;
    }
    if (c == 0x130) {  // capital I with dot above lowers to i + combining dot
      out += "i\xCC\x87";
      prev_cased = true;
      continue;
    }
    if (c == 0x3A3) {  // capital sigma: final form when a cased letter precedes and none follows
      // Looks ahead on a copy of the position, so the next character is still processed. "ΟΔΟΣ"
      // becomes "οδος", with the final form at the end.
      std::size_t look = pos;
      bool next_cased = look < text.size() && is_cased_letter(next_scalar(text, look));
      append_utf8(out, prev_cased && !next_cased ? 0x3C2 : 0x3C3);
      prev_cased = true;
      continue;
    }
    char32_t lower = simple_lower(c);
    prev_cased = is_cased_letter(c);
    append_utf8(out, lower);
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t scalar;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2, scalar = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, scalar = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, scalar = c & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      scalar = (scalar << 6) | (next & 0x3Fu);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms such as E0 80 80 and surrogates such as ED A0 80, which have
    // well-formed lead and continuation bytes.
    if (scalar < smallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string without_nul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t nul = text.find('\0', from);
    const std::size_t end = nul == std::string_view::npos ? text.size() : nul;
    out.append(text.substr(from, end - from));
    // Steps over the NUL. When none was found this passes the end and stops the loop.
    from = end + 1;
  }
  return out;
}

}  // namespace corvanth
