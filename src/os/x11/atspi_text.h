#pragma once
// The units of AT-SPI's texts and offsets. AT-SPI counts both in characters
// (Unicode scalar values), but two browsers count in UTF-16 code units
// underneath, and each shows it differently:
//  - Chromium (toolkit "Chromium") gives its text and character count in
//    characters but converts its selection offsets from UTF-16 units twice:
//    the character offset is taken for a UTF-16 offset and converted again,
//    so an offset past a character outside the Basic Multilingual Plane
//    comes short by one per such character (and one that lands inside a
//    surrogate pair fails, and the selection reads as (0, 0));
//  - Firefox (toolkit "Gecko") keeps UTF-16 offsets and pads its text to
//    match: U+FEFF after every character outside that plane.
// These helpers undo both; the backend applies them by toolkit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanth::os::x11 {

// Whether the UTF-8 text holds a character outside the Basic Multilingual
// Plane (one that UTF-16 writes as a surrogate pair).
bool has_supplementary(std::string_view text);

// The character offset Chromium meant by a selection offset it reported,
// given its text from the start (at least the first `reported` characters):
// the UTF-16 length of the first `reported` characters. None when the text
// holds fewer characters.
std::optional<std::size_t> chromium_offset_meant(std::string_view text, std::size_t reported);

// Whether Chromium fails a selection bound at this character offset of the
// text (the offset, taken for a UTF-16 offset, lands inside a surrogate
// pair). Such a range reads as (0, 0); the text must hold at least
// `offset` characters.
bool chromium_fails_at(std::string_view text, std::size_t offset);

// The text without Firefox's padding: when every character outside the
// Basic Multilingual Plane is followed by U+FEFF (a last one may have lost
// its U+FEFF to a cut), one U+FEFF after each is dropped. Any other text is
// answered as it is, a U+FEFF of its own included.
std::string without_emoji_padding(std::string_view text);

}  // namespace corvanth::os::x11
