#pragma once
// Which browser family a program belongs to, by its program name: it decides
// which fact a browser window is asked for (probing.h) and which title rules
// apply to it (private_window/rules.h).
#include <cstdint>
#include <string_view>

namespace corvanth {

// The number is the family byte that a probe job carries.
enum class BrowserKind : std::uint8_t { Chromium = 0, Firefox = 1, NotBrowser = 2 };

// The lower-cased program name, whole, against the known names of each family.
BrowserKind browser_kind(std::string_view app);

}  // namespace corvanth
