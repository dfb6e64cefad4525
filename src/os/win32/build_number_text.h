#pragma once
// Reading the Windows build number text as the registry gives it. Pure text
// rules, kept beside the registry reader that is their only user.
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvanth::os {

// Drops trailing NUL characters and surrounding white space, then reads an
// unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> parse_build_number(std::u16string_view text);

}  // namespace corvanth::os
