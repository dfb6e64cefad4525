#include "private_window/rules.h"

#include <algorithm>
#include <array>
#include <optional>

#include "os/process_name.h"
#include "support/text.h"
#include "support/white_space.h"

namespace corvanth {

namespace {

using namespace std::string_view_literals;

// Characters that change nothing a reader sees but would break a match.
bool is_invisible_format(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
         c == 0xFEFF;
}

// "navigation privée" with the precomposed é: a title that spells it with a
// combining accent is not matched (titles are not normalised to NFC).
constexpr std::array kPrivateWords = {"inprivate"sv, "incognito"sv, "private browsing"sv,
                                      "navigation priv\xC3\xA9\x65"sv, "(private)"sv};

// The last title segment of an ordinary Firefox-family window, case and all.
constexpr std::array kFirefoxWindowNames = {"Floorp"sv,          "Firefox"sv,         "Waterfox"sv,
                                            "LibreWolf"sv,       "Mozilla Firefox"sv, "Firefox Nightly"sv,
                                            "Firefox Developer Edition"sv};

// Words that name a password manager wherever they stand in a program's
// name (a flavour, a packaging or a helper of it). The first ten are the
// long-standing list; the others are the managers Debian ships and the
// common ones.
constexpr std::array kPasswordManagerWords = {
    "keepassxc"sv,    "keepass"sv,      "bitwarden"sv,  "1password"sv,       "enpass"sv,
    "keeper"sv,       "lastpass"sv,     "dashlane"sv,   "proton pass"sv,     "seahorse"sv,
    "proton-pass"sv,  "keeweb"sv,       "passwordsafe"sv, "password safe"sv, "pwsafe"sv,
    "qtpass"sv,       "gopass"sv,       "buttercup"sv,  "nordpass"sv,        "roboform"sv,
    "passbolt"sv,     "psono"sv,        "authpass"sv,   "goldwarden"sv,      "kwalletmanager"sv,
    "password-gorilla"sv, "password gorilla"sv, "org.gnome.world.secrets"sv, "pinentry"sv, "askpass"sv};

// Plain words that are a password manager's name only as the whole name:
// GNOME Secrets is the process and both WM_CLASS values "secrets".
constexpr std::array kPasswordManagerNames = {"secrets"sv, "fpm2"sv, "revelation"sv, "gcr-prompter"sv};

// A title's first or last segment that names a password manager (its own
// window: "vault.kdbx - KeePassXC", "Password Gorilla - vault.psafe3").
// Whole and distinctive: a folder or a document merely called "Secrets" is
// no manager.
constexpr std::array kPasswordManagerTitles = {
    "keepassxc"sv,   "keepass"sv,   "bitwarden"sv,     "1password"sv,  "enpass"sv,          "lastpass"sv,
    "dashlane"sv,    "proton pass"sv, "passwords and keys"sv, "password safe"sv, "qtpass"sv, "gopass"sv,
    "buttercup"sv,   "keeweb"sv,    "nordpass"sv,      "roboform"sv,   "passbolt"sv,        "authpass"sv,
    "goldwarden"sv,  "kde wallet manager"sv, "password gorilla"sv};

// What a field's label says when it holds a secret (lower-cased), anywhere
// in the label; kSecretLabelWholeWords only as a whole word.
constexpr std::array kSecretLabelWords = {
    "password"sv,
    "passwort"sv,
    "kennwort"sv,
    "passphrase"sv,
    "passcode"sv,
    "contrase\xC3\xB1\x61"sv,  // contraseña
    "mot de passe"sv,
    "senha"sv,
    "wachtwoord"sv,
    "passord"sv,
    "adgangskode"sv,
    "salasana"sv,
    "heslo"sv,
    "l\xC3\xB6senord"sv,  // lösenord
    "has\xC5\x82o"sv,  // hasło
    "jelsz\xC3\xB3"sv,  // jelszó
    "\xC5\x9Fifre"sv,  // şifre
    "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"sv,  // пароль
    "\xE5\xAF\x86\xE7\xA0\x81"sv,  // 密码
    "\xE5\xAF\x86\xE7\xA2\xBC"sv,  // 密碼
    "\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89"sv,  // パスワード
    "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8"sv,  // 비밀번호
    "\xD9\x83\xD9\x84\xD9\x85\xD8\xA9 \xD8\xA7\xD9\x84\xD9\x85\xD8\xB1\xD9\x88\xD8\xB1"sv,  // كلمة المرور
    "\xD9\x83\xD9\x84\xD9\x85\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xB3\xD8\xB1"sv,  // كلمة السر
    "\xD7\xA1\xD7\x99\xD7\xA1\xD7\x9E\xD7\x94"sv,  // סיסמה
    "\xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xB8\xE0\xA4\xB5\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\xA1"sv,  // पासवर्ड
};
constexpr std::array kSecretLabelWholeWords = {"pin"sv, "secret"sv};

// The attributes that give a field's input purpose or type (GTK 4's and
// web engines' names), and the values besides "…password…" that mark a
// secret there.
constexpr std::array kSecretInputKeys = {"input-purpose"sv, "text-input-type"sv, "input-type"sv, "purpose"sv,
                                         "type"sv};
constexpr std::array kSecretInputValues = {"pin"sv, "passcode"sv, "current-password"sv, "new-password"sv};

// What toolkits draw in place of each hidden character: bullets (GTK, Qt,
// Windows, Swing's default look), asterisks (Tk, Swing's older looks) and
// their look-alikes (the asterisk operator, the heavy and the full-width
// asterisk). Middle dots are no mask: they stand in words.
constexpr std::array kMaskCharacters = {U'*',     char32_t{0x2022}, char32_t{0x25CF}, char32_t{0x2219}, char32_t{0x26AB},
                                        char32_t{0x25AA}, char32_t{0x2217}, char32_t{0x2731}, char32_t{0xFF0A}};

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

bool is_password_manager(std::string_view name) {
  const std::string lower = to_lower(name);
  return contains_any(lower, kPasswordManagerWords) || is_one_of(std::string_view(lower), kPasswordManagerNames);
}

bool is_password_manager_window(const ProgramNames& names) {
  const os::ScriptNames script = os::script_names(names.script);
  for (const std::string_view name : {names.app, names.instance, names.window_class, std::string_view(script.stem),
                                      std::string_view(script.folder)}) {
    if (!name.empty() && is_password_manager(name)) return true;
  }
  if (browser_kind(names.app) != BrowserKind::NotBrowser) return false;
  const std::vector<std::string> segments = title_segments(normalize_title(names.title));
  const auto names_a_manager = [](const std::string& segment) {
    return is_one_of(std::string_view(normalize_title(to_lower(segment))), kPasswordManagerTitles);
  };
  return names_a_manager(segments.front()) || names_a_manager(segments.back());
}

bool is_password_manager_window(const ProgramNames& names, std::span<const ProgramNames> owners) {
  if (is_password_manager_window(names)) return true;
  return std::any_of(owners.begin(), owners.end(),
                     [](const ProgramNames& owner) { return is_password_manager_window(owner); });
}

bool names_a_secret(std::string_view accessible_name) {
  const std::string lower = to_lower(accessible_name);
  if (contains_any(lower, kSecretLabelWords)) return true;
  // The whole-word ones: no ASCII letter or digit on either side.
  const auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  for (const std::string_view word : kSecretLabelWholeWords) {
    for (std::size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if ((at == 0 || !word_char(lower[at - 1])) && (end == lower.size() || !word_char(lower[end]))) return true;
    }
  }
  return false;
}

bool field_holds_secret(const os::FieldFacts& field) {
  if (field.name && names_a_secret(*field.name)) return true;
  if (std::any_of(field.labels.begin(), field.labels.end(), [](const std::string& label) { return names_a_secret(label); }))
    return true;
  for (const auto& [key, value] : field.attributes) {
    if (!is_one_of(std::string_view(to_lower(key)), kSecretInputKeys)) continue;
    const std::string lower = to_lower(trim_white_space(value));
    if (lower.find("password") != std::string::npos || is_one_of(std::string_view(lower), kSecretInputValues)) return true;
  }
  return false;
}

bool is_password_mask(std::string_view text) {
  const std::string_view mask = trim_white_space(text);
  std::size_t pos = 0;
  if (mask.empty()) return false;
  const char32_t first = next_scalar(mask, pos);
  if (std::find(kMaskCharacters.begin(), kMaskCharacters.end(), first) == kMaskCharacters.end()) return false;
  while (pos < mask.size()) {
    if (next_scalar(mask, pos) != first) return false;
  }
  return true;
}

bool is_listed_app(std::string_view app, const ListedApps& listed) { return listed.contains(to_lower(app)); }

bool window_is_ordinary(std::string_view app, std::string_view title, const WindowProbe& probe) {
  return window_is_ordinary(browser_kind(app), title, probe);
}

bool window_is_ordinary(BrowserKind kind, std::string_view title, const WindowProbe& probe) {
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
