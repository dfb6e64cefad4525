#pragma once
// An answer that may not be known: what a read learned about a place
// (can it take text back?) or what a page check said. The numbers are the
// bytes these answers travel as, to pages and between threads.
#include <cstdint>

namespace corvanth {

enum class YesNo : std::uint8_t { No = 0, Yes = 1, Unknown = 2 };

inline constexpr std::uint8_t to_byte(YesNo answer) { return static_cast<std::uint8_t>(answer); }

}  // namespace corvanth
