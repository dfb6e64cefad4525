#pragma once
// Text from X11 properties to the core's UTF-8. Clients put whatever bytes
// they like in properties, so every text is checked before it travels on.
#include <string>
#include <string_view>

namespace corvanth::os::x11 {

// Valid UTF-8 stays; every invalid sequence becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
// ICCCM STRING is Latin-1: each byte is one code point.
std::string sanitize_latin1(std::string_view bytes);

}  // namespace corvanth::os::x11
