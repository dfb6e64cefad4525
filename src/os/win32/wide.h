#pragma once
// UTF-16 (the Win32 "W" functions) to UTF-8 (the core) and back. Unpaired
// surrogates and invalid bytes become U+FFFD rather than failing.
#include <string>
#include <string_view>

namespace corvanth::os::win32 {

std::string to_utf8(std::wstring_view text);
std::wstring to_wide(std::string_view text);

}  // namespace corvanth::os::win32
