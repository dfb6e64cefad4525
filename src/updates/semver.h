#pragma once
// Semantic Versioning 2.0.0: the strict grammar (a text that does not follow
// it exactly is no version: no blanks, no "v", no leading zeros, numbers
// within 64 bits) and precedence, build metadata ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // identifiers, in order
  std::string build;                     // kept for the text form, never compared
};

std::optional<SemVer> parse_semver(std::string_view text);

// Below zero, zero or above zero: the precedence of a against b.
int compare_semver(const SemVer& a, const SemVer& b);

// The stored requirement after a check: the previous one when the check
// found no minimum; none when either version does not parse or the running
// version is not below the minimum; else the minimum as received.
std::optional<std::string> required_version(const std::optional<std::string>& previous, std::string_view running,
                                            const std::optional<std::string>& minimum);

}  // namespace corvanth
