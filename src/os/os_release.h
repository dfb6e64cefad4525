#pragma once
// Reading the os-release file (/etc/os-release): shell-style KEY=value
// lines, the value bare or in single or double quotes. Plain text work,
// portable; the POSIX backend reads the file.
#include <optional>
#include <string>
#include <string_view>

namespace corvanth::os {

// The file is read up to this size; the rest is ignored.
inline constexpr std::size_t kMostOsReleaseBytes = 64 * 1024;

// The value of `key` in an os-release text (the last assignment wins), with
// its quotes and backslash escapes undone; nothing when the key is not set.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

}  // namespace corvanth::os
