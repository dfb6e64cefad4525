#pragma once
// Reading text values from the registry without opening keys by hand.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvanth::os::win32 {

// A REG_SZ value exactly as stored, terminator(s) included; nothing when the
// key or value is missing, has another type, or needs more than `max_units`
// UTF-16 units (terminator counted).
std::optional<std::wstring> read_registry_text(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                               std::size_t max_units);

// A build number stored as text (at most 32 UTF-16 units), read the way
// Windows' own CurrentBuildNumber is read.
std::optional<std::uint32_t> read_registry_build_number(HKEY root, const wchar_t* subkey, const wchar_t* name);

}  // namespace corvanth::os::win32
