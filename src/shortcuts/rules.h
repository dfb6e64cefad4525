#pragma once
// Which key combinations may be shortcuts, which Ctrl+Alt combinations would
// take a character away from an installed keyboard layout, and the sentences
// that tell the user about either.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "os/keyboard_layout.h"
#include "shortcuts/shortcut.h"

namespace corvanth {

// A shortcut that means something in most apps, and what it does there.
struct CommonShortcut {
  std::string_view text;  // "Ctrl+S"
  std::string_view does;  // "saves"
};
// The 18 refused combinations.
const std::vector<CommonShortcut>& common_shortcuts();

// The message when the shortcut breaks a rule, else nothing.
std::optional<std::string> shortcut_rules(const Shortcut& shortcut);

// The shortcut a recorded press stands for, or why it cannot be one.
// `purpose` is the one being changed; `current` the three in force.
std::variant<Shortcut, std::string> check_pressed(const Pressed& pressed, Purpose purpose, const Saved& current);

// What a Ctrl+Alt shortcut would block on one installed layout.
struct KeyboardConflict {
  std::string language;  // English name of the layout's language; may be empty
  std::string keys;      // as typed on that layout: "AltGr+Shift+Q"
  std::string typed;     // what the key produces there
  bool operator==(const KeyboardConflict&) const = default;
};

// Scans the given layouts in order; the first where the key types something
// visible with Ctrl and Alt (and Shift when the shortcut holds it) answers.
// Only shortcuts holding both Ctrl and Alt are scanned.
std::optional<KeyboardConflict> scan_layouts(os::KeyboardLayouts& service, const Shortcut& shortcut,
                                             const std::vector<os::KeyboardLayout>& layouts);
// The layouts installed now, scanned on a thread of their own (layout calls
// act on the calling thread's keyboard state); nothing when that thread
// cannot run.
std::optional<KeyboardConflict> keyboard_conflict(os::KeyboardLayouts& service, const Shortcut& shortcut);

// The warning shown before the user keeps such a shortcut.
std::string conflict_warning_text(const KeyboardConflict& conflict);
// The sentence naming a kept shortcut's conflict.
std::string conflict_problem_text(const KeyboardConflict& conflict, const Shortcut& shortcut);
// The settings window's problem sentence for shortcuts another app holds
// (in purpose order) and kept shortcuts with a conflict; nothing when both
// lists are empty.
std::optional<std::string> shortcut_problems_text(
    const std::vector<Shortcut>& held_elsewhere,
    const std::vector<std::pair<Shortcut, KeyboardConflict>>& conflicts);

}  // namespace corvanth
