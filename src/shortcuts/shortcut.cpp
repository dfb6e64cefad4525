/*
 * Holds the rules for turning shortcuts into text, key codes and back, and for repairing a stored
 * set of three. Text comes in through parse_shortcut and a key press through
 * shortcut_from_pressed; both end in a Shortcut, whose one canonical text comes from
 * format_shortcut. That text also serves as the identity of a shortcut in the kept_after_warning
 * set and in the rules' table, so its spelling must stay stable. normalize_shortcuts joins these
 * parts with shortcut_rules to produce a Saved whose three shortcuts differ.
 */
#include "shortcuts/shortcut.h"

#include "shortcuts/rules.h"
#include "support/white_space.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace corvanth {

namespace {

struct PurposeFacts {
  std::string_view name;
  std::string_view phrase;
  std::string_view tray_title;
  char32_t default_letter;
};

// Indexed by the value of Purpose, so the rows must stay in the enum's order.
constexpr std::array<PurposeFacts, 3> kFacts{{
    {"read", "to open the player on selected text", "Open the player on selected text", U'S'},
    {"ask", "to ask a question", "Ask a question", U'A'},
    {"grab", "to grab text from the screen", "Grab text from screen", U'G'},
}};

const PurposeFacts& facts(Purpose purpose) { return kFacts[static_cast<std::size_t>(purpose)]; }

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Changes A to Z only, whatever the locale; other bytes, such as those of UTF-8 text, are compared
// as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// A decimal number with an optional leading "+" and any leading zeros;
// answers nothing for anything else or for a value past 255.
std::optional<unsigned> small_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so value never exceeds 2559 and cannot overflow however long the
    // text is. "300" goes 3, 30, 300 and is refused; "012" gives 12.
    if (value > 255) return std::nullopt;
  }
  return value;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view purpose_name(Purpose purpose) { return facts(purpose).name; }
std::string_view purpose_phrase(Purpose purpose) { return facts(purpose).phrase; }
std::string_view purpose_tray_title(Purpose purpose) { return facts(purpose).tray_title; }

std::optional<Purpose> read_purpose(std::string_view name) {
  for (Purpose purpose : kPurposes)
    if (purpose_name(purpose) == name) return purpose;
  return std::nullopt;
}

std::string unknown_purpose(std::string_view name) {
  return strict_json::unknown_variant(name, {"read", "ask", "grab"});
}

const Shortcut& Saved::of(Purpose purpose) const {
  switch (purpose) {
    case Purpose::Read: return read;
    case Purpose::Ask: return ask;
    // Grab is answered after the switch, so every path returns a reference.
    case Purpose::Grab: break;
  }
  return grab;
}

// Reuses the const overload; casting const away is allowed because this object is not const.
Shortcut& Saved::of(Purpose purpose) { return const_cast<Shortcut&>(static_cast<const Saved&>(*this).of(purpose)); }

Shortcut default_shortcut(Purpose purpose) {
  return Shortcut{Key::letter(facts(purpose).default_letter), true, true, false};
}

Saved default_saved() {
  return Saved{default_shortcut(Purpose::Read), default_shortcut(Purpose::Ask), default_shortcut(Purpose::Grab), {}};
}

// Accepts either case and answers the upper-case letter. The one-character test comes first, so
// "f" is the letter F, while "f5" and "F05" are both function key 5. "F0" and "F25" are out of
// range and answer nothing.
std::optional<Key> parse_key(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.size() == 1) {
    const char c = text.front();
    if (ascii_letter(c)) return Key::letter(static_cast<char32_t>(c >= 'a' ? c - 'a' + 'A' : c));
    if (ascii_digit(c)) return Key::digit(static_cast<std::uint8_t>(c - '0'));
  }
  if (text.front() != 'F' && text.front() != 'f') return std::nullopt;
  auto number = small_decimal(text.substr(1));
  if (!number || *number < 1 || *number > 24) return std::nullopt;
  return Key::function(static_cast<std::uint8_t>(*number));
}

// Modifiers may come in any order and case, with white space around each part, but the key must be
// last: " alt + CTRL + s" gives Ctrl+Alt+S, and "Ctrl+" fails on its empty last part. A key
// without modifiers parses too; refusing it is left to shortcut_rules.
std::optional<Shortcut> parse_shortcut(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    parts.push_back(trim_white_space(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  auto key = parse_key(parts.back());
  if (!key) return std::nullopt;
  Shortcut shortcut{*key};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    bool* flag = nullptr;
    if (equals_ignoring_ascii_case(parts[i], "ctrl")) flag = &shortcut.ctrl;
    else if (equals_ignoring_ascii_case(parts[i], "alt")) flag = &shortcut.alt;
    else if (equals_ignoring_ascii_case(parts[i], "shift")) flag = &shortcut.shift;
    if (!flag || *flag) return std::nullopt;  // an unknown word, an empty part, or a modifier named twice
    *flag = true;
  }
  return shortcut;
}

// The fixed order gives equal shortcuts equal text, and scan_layouts relies on the key being last.
std::vector<std::string> shortcut_key_names(const Shortcut& shortcut) {
  std::vector<std::string> names;
  if (shortcut.ctrl) names.emplace_back("Ctrl");
  if (shortcut.alt) names.emplace_back("Alt");
  if (shortcut.shift) names.emplace_back("Shift");
  switch (shortcut.key.kind) {
    case Key::Kind::Letter: names.emplace_back(1, static_cast<char>(shortcut.key.value)); break;
    case Key::Kind::Digit: names.push_back(std::to_string(shortcut.key.value)); break;
    case Key::Kind::Function: names.push_back("F" + std::to_string(shortcut.key.value)); break;
  }
  return names;
}

std::string format_shortcut(const Shortcut& shortcut) {
  std::string text;
  for (const std::string& name : shortcut_key_names(shortcut)) {
    if (!text.empty()) text += '+';
    text += name;
  }
  return text;
}

Hotkey to_hotkey(const Shortcut& shortcut) {
  Hotkey hotkey;
  if (shortcut.alt) hotkey.modifiers |= Hotkey::kAlt;
  if (shortcut.ctrl) hotkey.modifiers |= Hotkey::kControl;
  if (shortcut.shift) hotkey.modifiers |= Hotkey::kShift;
  switch (shortcut.key.kind) {
    case Key::Kind::Letter: hotkey.code = "Key" + std::string(1, static_cast<char>(shortcut.key.value)); break;
    case Key::Kind::Digit: hotkey.code = "Digit" + std::to_string(shortcut.key.value); break;
    case Key::Kind::Function: hotkey.code = "F" + std::to_string(shortcut.key.value); break;
  }
  return hotkey;
}

// Letters already hold their code, since 'A' is 65. Digit 7 gives 48 + 7 = 55, and F12 gives 111 +
// 12 = 123. shortcut_from_pressed does the reverse, so the two must agree.
std::uint32_t virtual_key(const Key& key) {
  switch (key.kind) {
    case Key::Kind::Letter: return key.value;
    case Key::Kind::Digit: return '0' + key.value;
    case Key::Kind::Function: break;
  }
  return 111 + key.value;
}

// On a French layout the key at place "KeyQ" reports 65 and becomes A. Held modifiers are copied
// without any rule applied, and meta is dropped, so the caller must test it first.
std::optional<Shortcut> shortcut_from_pressed(const Pressed& pressed) {
  std::optional<Key> key;
  const std::uint32_t code = pressed.key_code;
  if (code >= 65 && code <= 90) {
    key = Key::letter(static_cast<char32_t>(code));
  } else if (code >= 48 && code <= 57) {
    key = Key::digit(static_cast<std::uint8_t>(code - 48));
  } else if (code >= 112 && code <= 135) {
    key = Key::function(static_cast<std::uint8_t>(code - 111));
  } else {
    // keyCode follows the layout, as the registered shortcut does; the
    // physical place is only the fallback for keys outside its ranges.
    std::string_view place = pressed.code;
    if (starts_with(place, "Key")) place.remove_prefix(3);
    else if (starts_with(place, "Digit")) place.remove_prefix(5);
    // Function keys have no prefix to strip, so "F5" goes in whole. "Numpad1" matches neither
    // prefix and answers nothing.
    key = parse_key(place);
  }
  if (!key) return std::nullopt;
  return Shortcut{*key, pressed.ctrl, pressed.alt, pressed.shift};
}

// Purposes are settled in order, starting from the defaults. A candidate is compared only with
// earlier purposes, so read may take a later purpose's default and that purpose may still move
// away from it.
Saved normalize_shortcuts(const std::optional<std::string>& read, const std::optional<std::string>& ask,
                          const std::optional<std::string>& grab, std::set<std::string> kept_after_warning) {
  const std::array<const std::optional<std::string>*, 3> texts{&read, &ask, &grab};
  Saved result = default_saved();
  for (std::size_t i = 0; i < kPurposes.size(); ++i) {
    const Purpose purpose = kPurposes[i];
    std::optional<Shortcut> candidate = *texts[i] ? parse_shortcut(**texts[i]) : std::nullopt;
    if (!candidate) candidate = default_shortcut(purpose);
    bool repeats_earlier = false;
    for (std::size_t j = 0; j < i; ++j) repeats_earlier = repeats_earlier || result.of(kPurposes[j]) == *candidate;
    if (!shortcut_rules(*candidate) && !repeats_earlier) result.of(purpose) = *candidate;
  }
  // Falling back to a default can itself cause a repeat. If read is "Ctrl+Alt+A" and ask is
  // absent, ask stays at Ctrl+Alt+A and equals read; all three then return to their defaults,
  // read's valid choice included.
  if (result.read == result.ask || result.read == result.grab || result.ask == result.grab) result = default_saved();
  result.kept_after_warning = std::move(kept_after_warning);
  // Pruned last, once the three are final, so a kept text for a shortcut that was replaced goes
  // too.
  return prune_kept(std::move(result));
}

// Compares exact strings: "ctrl+alt+s" is removed even when Ctrl+Alt+S is in force.
Saved prune_kept(Saved saved) {
  const std::set<std::string> in_force{format_shortcut(saved.read), format_shortcut(saved.ask),
                                       format_shortcut(saved.grab)};
  std::erase_if(saved.kept_after_warning, [&](const std::string& text) { return !in_force.contains(text); });
  return saved;
}

std::optional<Purpose> other_purpose_with(const Saved& saved, const Shortcut& shortcut, Purpose purpose) {
  for (Purpose other : kPurposes)
    if (other != purpose && saved.of(other) == shortcut) return other;
  return std::nullopt;
}

}  // namespace corvanth
