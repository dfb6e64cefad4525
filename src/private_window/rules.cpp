#include "private_window/rules.h"

#include <algorithm>
#include <array>

#include "support/text.h"

namespace corvanth {

namespace {

using namespace std::string_view_literals;

// Characters that change nothing a reader sees but would break a match.
bool is_invisible_format(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
         c == 0xFEFF;
}

// The White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// "navigation privée" with the precomposed é: a title that spells it with a
// combining accent is not matched (titles are not normalised to NFC).
constexpr std::array kPrivateWords = {"inprivate"sv, "incognito"sv, "private browsing"sv,
                                      "navigation priv\xC3\xA9\x65"sv, "(private)"sv};

// The last title segment of an ordinary Firefox-family window, case and all.
constexpr std::array kFirefoxWindowNames = {"Floorp"sv,          "Firefox"sv,         "Waterfox"sv,
                                            "LibreWolf"sv,       "Mozilla Firefox"sv, "Firefox Nightly"sv,
                                            "Firefox Developer Edition"sv};

constexpr std::array kPasswordManagerWords = {"keepassxc"sv, "keepass"sv, "bitwarden"sv, "1password"sv,
                                              "enpass"sv,    "keeper"sv,  "lastpass"sv,  "dashlane"sv,
                                              "proton pass"sv, "seahorse"sv};

constexpr std::string_view kPrivateAumidMarker = ";privatebrowsingaumid";

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Empty once white space is trimmed from both ends.
bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_white_space(next_scalar(text, pos))) return false;
  }
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Rule A: the name is the title followed by one more, non-empty segment.
// Rule B: the title is the name with one extra segment just before its last.
bool root_name_matches_title(const std::vector<std::string>& title, const std::vector<std::string>& name) {
  if (name.size() == title.size() + 1) {
    return std::equal(title.begin(), title.end(), name.begin()) && !name.back().empty();
  }
  if (title.size() == name.size() + 1) {
    return title.back() == name.back() && std::equal(name.begin(), name.end() - 1, title.begin());
  }
  return false;
}

}  // namespace

std::string normalize_title(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_scalar(text, pos);
    if (is_invisible_format(c)) continue;
    if (is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    if (c == 0xFFFD) {
      append_utf8(out, c);  // an invalid byte; keep the text valid UTF-8
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

bool has_private_title(std::string_view title) {
  return contains_any(to_lower(normalize_title(title)), kPrivateWords);
}

std::vector<std::string> title_segments(std::string_view text) {
  std::string unified(text);
  replace_all(unified, " \xE2\x80\x93 ", " - ");  // en dash
  replace_all(unified, " \xE2\x80\x94 ", " - ");  // em dash
  std::vector<std::string> segments;
  std::size_t from = 0;
  for (std::size_t at = unified.find(" - "); at != std::string::npos; at = unified.find(" - ", from)) {
    segments.push_back(unified.substr(from, at - from));
    from = at + 3;
  }
  segments.push_back(unified.substr(from));
  return segments;
}

bool is_password_manager(std::string_view app) { return contains_any(to_lower(app), kPasswordManagerWords); }

bool is_listed_app(std::string_view app, const ListedApps& listed) { return listed.contains(to_lower(app)); }

bool window_is_ordinary(std::string_view app, std::string_view title, const WindowProbe& probe) {
  const BrowserKind kind = browser_kind(app);
  if (kind == BrowserKind::NotBrowser) return true;
  if (has_private_title(title)) return false;

  if (kind == BrowserKind::Firefox) {
    if (!probe.aumid || is_blank(*probe.aumid)) return false;
    if (to_lower(*probe.aumid).find(kPrivateAumidMarker) != std::string::npos) return false;
    return is_one_of(std::string_view(title_segments(normalize_title(title)).back()), kFirefoxWindowNames);
  }

  if (!probe.root_name || has_private_title(*probe.root_name)) return false;
  const std::string t = normalize_title(title);
  const std::string n = normalize_title(*probe.root_name);
  if (t.empty() || n.empty()) return false;
  if (t == n) return true;
  return root_name_matches_title(title_segments(t), title_segments(n));
}

}  // namespace corvanth
