#pragma once
// The process environment as the core reads it. Any thread; the core never
// changes the environment, so a read needs no lock of ours.
#include <optional>
#include <string>

namespace corvanth::os {

// The variable's value, as UTF-8 where the system's form is UTF-16 (Windows)
// and as the bytes the system holds elsewhere; nothing when it is not set.
// A Windows value with an unpaired surrogate gives nothing (it names no
// text). Callers that need Unicode check the bytes themselves.
std::optional<std::string> environment_text(const char* name);

}  // namespace corvanth::os
