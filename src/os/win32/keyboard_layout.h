#pragma once
// Pieces of the Windows keyboard-layout service that tests reach directly.
#include <string>

namespace corvanth::os::win32 {

// What ToUnicodeEx wrote, as UTF-8: `result` is its answer (0 nothing, below
// 0 a dead key whose one unit is the first, above 0 that many units, at most
// `capacity`). Unpaired surrogates become U+FFFD.
std::string typed_units(int result, const wchar_t* units, int capacity);

}  // namespace corvanth::os::win32
