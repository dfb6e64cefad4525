#pragma once
// UTF-8 text helpers shared by the core.
#include <string>
#include <string_view>

namespace corvanth {

// Full Unicode lower-casing of UTF-8 text (including the special cases of
// dotted capital I and final sigma). Invalid bytes are kept as they are.
std::string to_lower(std::string_view text);

// Decodes one scalar value at `pos`, advancing it; answers U+FFFD for a bad sequence.
char32_t next_scalar(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool valid_utf8(std::string_view text);

// The text without any U+0000: an application that ends every text it
// gives with one (or pads with them) gives no character a reader shows.
std::string without_nul(std::string_view text);

}  // namespace corvanth
