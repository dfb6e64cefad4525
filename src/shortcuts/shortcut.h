#pragma once
// The three global shortcuts: their purposes, the key combination record and
// its text form, the key press the settings page records, and the saved set
// of three with its normalisation. Plain data and pure functions only.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth {

// Read, ask, grab: the order of every list, loop and tie-break about shortcuts.
enum class Purpose { Read, Ask, Grab };
inline constexpr std::array<Purpose, 3> kPurposes{Purpose::Read, Purpose::Ask, Purpose::Grab};

std::string_view purpose_name(Purpose purpose);        // "read": its JSON name
std::string_view purpose_phrase(Purpose purpose);      // "to open the player on selected text"
std::string_view purpose_tray_title(Purpose purpose);  // "Open the player on selected text"
// "read", "ask" or "grab"; any other text answers nothing.
std::optional<Purpose> read_purpose(std::string_view name);
// The message for a name that is no purpose; it lists the three names.
std::string unknown_purpose(std::string_view name);

struct Key {
  enum class Kind : std::uint8_t { Letter, Digit, Function };
  Kind kind = Kind::Letter;
  // Letter: 'A' to 'Z'; Digit: 0 to 9; Function: 1 to 24.
  std::uint32_t value = 'A';

  static Key letter(char32_t upper) { return {Kind::Letter, static_cast<std::uint32_t>(upper)}; }
  static Key digit(std::uint8_t n) { return {Kind::Digit, n}; }
  static Key function(std::uint8_t n) { return {Kind::Function, n}; }
  bool operator==(const Key&) const = default;
};

struct Shortcut {
  Key key;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool operator==(const Shortcut&) const = default;
};

// One key press as the settings page recorded it.
struct Pressed {
  std::string code;            // KeyboardEvent.code: the key's physical place ("KeyS", "Numpad1")
  std::uint32_t key_code = 0;  // the virtual-key code on the current layout
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;           // the Windows key
  bool operator==(const Pressed&) const = default;
};

// The three shortcuts as the settings keep them: valid and pairwise different,
// with `kept_after_warning` holding only texts of the three.
struct Saved {
  Shortcut read;
  Shortcut ask;
  Shortcut grab;
  std::set<std::string> kept_after_warning;  // shortcut texts, byte order

  const Shortcut& of(Purpose purpose) const;
  Shortcut& of(Purpose purpose);
  bool operator==(const Saved&) const = default;
};

Shortcut default_shortcut(Purpose purpose);  // Ctrl+Alt+S, Ctrl+Alt+A, Ctrl+Alt+G
Saved default_saved();

std::optional<Key> parse_key(std::string_view text);
std::optional<Shortcut> parse_shortcut(std::string_view text);
// "Ctrl", "Alt", "Shift" as held, then the key: "S", "7", "F12".
std::vector<std::string> shortcut_key_names(const Shortcut& shortcut);
// The canonical text: the key names joined by "+" ("Ctrl+Shift+F5").
std::string format_shortcut(const Shortcut& shortcut);

// The global-shortcut service's combination: modifiers and a W3C key code name.
struct Hotkey {
  static constexpr unsigned kAlt = 1u << 0;
  static constexpr unsigned kControl = 1u << 1;
  static constexpr unsigned kShift = 1u << 2;
  unsigned modifiers = 0;
  std::string code;  // "KeyS", "Digit7", "F12"
  bool operator==(const Hotkey&) const = default;
};
Hotkey to_hotkey(const Shortcut& shortcut);

// The virtual-key code of a shortcut's key: A-Z 65-90, 0-9 48-57, F1-F24 112-135.
std::uint32_t virtual_key(const Key& key);

std::optional<Shortcut> shortcut_from_pressed(const Pressed& pressed);

// Turns whatever was stored or sent into three valid, different shortcuts;
// never fails. A text that is absent, does not parse, breaks a rule or
// repeats an earlier purpose's shortcut leaves that purpose at its default.
Saved normalize_shortcuts(const std::optional<std::string>& read, const std::optional<std::string>& ask,
                          const std::optional<std::string>& grab, std::set<std::string> kept_after_warning);
// Keeps only the kept texts that are exactly the text of one of the three.
Saved prune_kept(Saved saved);
// The first purpose other than `purpose` that has `shortcut`.
std::optional<Purpose> other_purpose_with(const Saved& saved, const Shortcut& shortcut, Purpose purpose);

}  // namespace corvanth
