/*
 * Parses version texts, orders them, and decides from both which minimum version stays required.
 * parse_semver cuts the text from the right, build first, then pre-release, then the three
 * numbers, and any part that breaks the grammar makes the whole text no version. compare_semver
 * relies on what parsing has ensured, notably that numeric pre-release identifiers have no leading
 * zeros. required_version joins the two and treats an unparsable version as no requirement.
 */
#include "updates/semver.h"

namespace corvanth {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool identifier_char(char c) {
  return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Empty text answers false, which is how number refuses a missing part such as the middle of
// "1..3".
bool all_digits(std::string_view text) {
  for (char c : text)
    if (!digit(c)) return false;
  return !text.empty();
}

std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value * 10 + d cannot wrap. At 1844674407370955161 a digit 5
    // still fits and gives the 64-bit maximum; a digit 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Dot-separated identifiers, none empty; `numeric_rule` refuses leading zeros in numeric ones.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numeric_rule) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!identifier_char(c)) return std::nullopt;
    if (numeric_rule && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Numeric identifiers are compared as text and never converted, so their length has no limit: "9"
// is below "10" because it is shorter. A numeric identifier ranks below one with letters or
// hyphens.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // Without leading zeros, the longer number is the larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_num != b_num) return a_num ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  // The build part goes first because it may hold hyphens: in "1.2.3+a-b" the search for '-' would
  // otherwise find a pre-release.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(core.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(core.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    core = core.substr(0, dash);
  }
  const std::size_t first = core.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = core.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = number(core.substr(0, first));
  auto minor = number(core.substr(first + 1, second - first - 1));
  auto patch = number(core.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A version without a pre-release ranks above the same numbers with one: 1.0.0 is above
  // 1.0.0-rc.1.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i)
    if (int c = compare_identifier(a.pre_release[i], b.pre_release[i])) return c;
  // All shared identifiers tie here, so the shorter list is lower: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

std::optional<std::string> required_version(const std::optional<std::string>& previous, std::string_view running,
                                            const std::optional<std::string>& minimum) {
  // No minimum means the check learned nothing, so an earlier requirement stays in force.
  if (!minimum) return previous;
  auto have = parse_semver(running);
  auto need = parse_semver(*minimum);
  if (!have || !need) return std::nullopt;
  if (compare_semver(*have, *need) < 0) return *minimum;
  return std::nullopt;
}

}  // namespace corvanth
