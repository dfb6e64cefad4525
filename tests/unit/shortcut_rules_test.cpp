// Which combinations may be shortcuts, keyboard-layout conflicts, and the
// sentences that tell the user about them.
#include "shortcuts/rules.h"

#include <gtest/gtest.h>

#include "fakes/keyboard_layout.h"

namespace corvanth {
namespace {

using os::fake::FakeKeyboardLayouts;

// Throws on text that does not parse, so a typo in a table cannot pass as a rule's answer.
Shortcut sc(std::string_view text) { return parse_shortcut(text).value(); }

// A null message means the combination is allowed. Where two rules apply, the row shows which one
// speaks: bare F12 also lacks Ctrl or Alt but gets the F12 text, and Ctrl+S is also Ctrl with a
// letter but gets its own sentence before the general one.
TEST(ShortcutRules, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ctrl+F12", "F12 is kept for debugging tools."},
      {"Alt+Shift+F12", "F12 is kept for debugging tools."},
      {"F12", "F12 is kept for debugging tools."},
      {"F5", "Hold Ctrl or Alt too, so the shortcut doesn't get in the way of typing."},
      {"Shift+Q", "Hold Ctrl or Alt too, so the shortcut doesn't get in the way of typing."},
      {"Ctrl+S", "Ctrl+S saves in most apps."},
      {"Ctrl+Shift+Z", "Ctrl+Shift+Z redoes in most apps."},
      {"Ctrl+F4", "Ctrl+F4 closes a document or tab in most apps."},
      {"Alt+F4", "Alt+F4 closes the window in most apps."},
      {"Ctrl+Q", "Ctrl with a letter or a digit is already a shortcut in most apps. Add Alt or Shift."},
      {"Ctrl+7", "Ctrl with a letter or a digit is already a shortcut in most apps. Add Alt or Shift."},
      {"Alt+Q", "Alt with a letter or a digit opens menus in most apps. Add Ctrl or Shift."},
      {"Ctrl+F5", nullptr},
      {"Alt+F5", nullptr},
      {"Ctrl+Shift+Q", nullptr},
      {"Alt+Shift+Q", nullptr},
      {"Ctrl+Alt+S", nullptr},
      {"Ctrl+Shift+S", nullptr},  // only Ctrl+Shift+Z among the Shift rows
  };
  for (const auto& [text, message] : cases) {
    auto found = shortcut_rules(sc(text));
    // Null has to be kept apart, since a `std::string` cannot be built from a null pointer.
    if (message)
      EXPECT_EQ(found, std::optional<std::string>(message)) << text;
    else
      EXPECT_EQ(found, std::nullopt) << text;
  }
}

TEST(ShortcutRules, EveryCommonShortcutIsRefusedWithItsText) {
  // Without a fixed count an empty or shortened list would pass the loop below. Adding a common
  // shortcut means changing this number too.
  ASSERT_EQ(common_shortcuts().size(), 18u);
  for (const CommonShortcut& common : common_shortcuts())
    EXPECT_EQ(shortcut_rules(sc(common.text)),
              std::string(common.text) + " " + std::string(common.does) + " in most apps.");
}

// Most of these presses break more than one rule or come close to it, so the message shows which
// check runs first. With the Windows key and Esc together, the Windows key is named.
TEST(CheckPressed, ChecksInOrder) {
  const Saved current = default_saved();
  struct Case {
    const char* name;
    // The fields are the key's code, its numeric key code, then Ctrl, Alt, Shift and the Windows
    // key. {"F7", 118, false, true, true, false} is therefore Alt+Shift+F7.
    Pressed pressed;
    Purpose purpose;
    const char* expected;  // a message, or the shortcut's text
  };
  // Esc is recognised by either its code or its number, so one of them may be missing. A purpose
  // is compared with the other purposes only: Ctrl+Alt+A is refused for read because ask has it,
  // yet accepted for ask itself.
  const Case cases[] = {
      {"Windows key beats Esc", {"Escape", 27, true, true, false, true}, Purpose::Read,
       "The Windows key is kept for the system's own shortcuts."},
      {"Esc by code", {"Escape", 0, true, true, false, false}, Purpose::Read,
       "Esc closes and cancels things in every app, so it can't be a shortcut."},
      {"Esc by key code", {"", 27, true, true, false, false}, Purpose::Read,
       "Esc closes and cancels things in every app, so it can't be a shortcut."},
      {"no usable key", {"Numpad1", 97, true, true, false, false}, Purpose::Read,
       "Use a letter, a digit or a function key, with Ctrl or Alt."},
      {"a rule", {"KeyS", 83, true, false, false, false}, Purpose::Read, "Ctrl+S saves in most apps."},
      {"another purpose has it", {"KeyA", 65, true, true, false, false}, Purpose::Read,
       "Ctrl+Alt+A is already your shortcut to ask a question."},
      {"first other in order", {"KeyS", 83, true, true, false, false}, Purpose::Grab,
       "Ctrl+Alt+S is already your shortcut to open the player on selected text."},
      {"its own shortcut again", {"KeyA", 65, true, true, false, false}, Purpose::Ask, "Ctrl+Alt+A"},
      {"a fresh one", {"F7", 118, false, true, true, false}, Purpose::Grab, "Alt+Shift+F7"},
  };
  for (const Case& c : cases) {
    auto answer = check_pressed(c.pressed, c.purpose, current);
    // An accepted press gives a shortcut and a refused one a message. Both are compared as text,
    // so one `expected` column serves for either.
    if (auto* shortcut = std::get_if<Shortcut>(&answer))
      EXPECT_EQ(format_shortcut(*shortcut), c.expected) << c.name;
    else
      EXPECT_EQ(std::get<std::string>(answer), c.expected) << c.name;
  }
}

// Virtual keys as the layouts see them.
constexpr std::uint32_t kQ = 'Q', kS = 'S', k2 = '2', kF5 = 116;

// Each entry maps a key, with or without Shift, to what AltGr types with it. English yields only a
// space and a delete character, and Polish gives Q nothing but white space, so a scan that stopped
// at the first entry it found would report the wrong layout.
FakeKeyboardLayouts two_layouts() {
  return FakeKeyboardLayouts({
      {0x04090409, "English", {{{kS, false}, " "}, {{kQ, false}, "\x7f"}}},  // nothing visible
      {0x04150415, "Polish", {{{kS, false}, "\u015b"}, {{kS, true}, "\u015a"}, {{kQ, false}, "\u00a0\u2003"}}},
      {0x04070407, "German", {{{kQ, false}, "@"}, {{kS, false}, "\u00df"}, {{k2, true}, "\xf0\x9f\x98\x80"}}},
  });
}

TEST(KeyboardConflict, FirstLayoutThatTypesSomethingVisible) {
  FakeKeyboardLayouts layouts = two_layouts();
  // Polish comes before German in the system's order.
  EXPECT_EQ(keyboard_conflict(layouts, sc("Ctrl+Alt+S")), (KeyboardConflict{"Polish", "AltGr+S", "\u015b"}));
  // Shift selects a separate entry, so the same key gives the capital letter, and the name of the
  // combination gains Shift as well.
  EXPECT_EQ(keyboard_conflict(layouts, sc("Ctrl+Alt+Shift+S")),
            (KeyboardConflict{"Polish", "AltGr+Shift+S", "\u015a"}));
  // White space and control characters type nothing that could be missed.
  EXPECT_EQ(keyboard_conflict(layouts, sc("Ctrl+Alt+Q")), (KeyboardConflict{"German", "AltGr+Q", "@"}));
  // Only the shifted 2 has an entry. The character takes four bytes in UTF-8 and must come back
  // whole.
  EXPECT_EQ(keyboard_conflict(layouts, sc("Ctrl+Alt+Shift+2")),
            (KeyboardConflict{"German", "AltGr+Shift+2", "\xf0\x9f\x98\x80"}));
  // No layout has an entry for F5, so there is nothing to block.
  EXPECT_EQ(keyboard_conflict(layouts, sc("Ctrl+Alt+F5")), std::nullopt);
}

TEST(KeyboardConflict, OnlyCtrlAltShortcutsAreScanned) {
  // The fake types something for each key tried below, F5 included. When a shortcut without both
  // Ctrl and Alt finds no conflict, the reason must be its modifiers and not an empty layout.
  FakeKeyboardLayouts layouts({{1, "German", {{{kQ, false}, "@"}, {{kQ, true}, "@"}, {{kF5, false}, "x"}}}});
  for (const char* text : {"Ctrl+Shift+Q", "Alt+Shift+Q", "Ctrl+F5", "Shift+Q"})
    EXPECT_EQ(scan_layouts(layouts, sc(text), layouts.installed()), std::nullopt) << text;
  // Shows that function keys are scanned like any others once Ctrl and Alt are both held.
  EXPECT_EQ(scan_layouts(layouts, sc("Ctrl+Alt+F5"), layouts.installed()),
            (KeyboardConflict{"German", "AltGr+F5", "x"}));
  // With no layouts installed the scan ends without a conflict.
  FakeKeyboardLayouts none({});
  EXPECT_EQ(keyboard_conflict(none, sc("Ctrl+Alt+Q")), std::nullopt);
}

// Asks the real desktop service instead of the fake, with the same shortcut that clashes on the
// fake German layout.
TEST(KeyboardConflict, TheDesktopServiceHereFindsNone) {
  // On X11 Ctrl+Alt never reaches a layout's third level.
  EXPECT_EQ(keyboard_conflict(os::keyboard_layouts(), sc("Ctrl+Alt+Q")), std::nullopt);
}

TEST(ConflictTexts, Wording) {
  const KeyboardConflict german{"German", "AltGr+Q", "@"};
  // A layout may have no name. The sentence then speaks of "one of your keyboards" instead of
  // leaving a gap.
  const KeyboardConflict unnamed{"", "AltGr+Shift+S", "\u015a"};
  EXPECT_EQ(conflict_warning_text(german), "On your German keyboard, AltGr+Q types @; this shortcut would block it.");
  EXPECT_EQ(conflict_warning_text(unnamed),
            "On one of your keyboards, AltGr+Shift+S types \u015a; this shortcut would block it.");
  // The warning can say "this shortcut" because it concerns the one being chosen; the problem text
  // stands alone, so it has to name the shortcut.
  EXPECT_EQ(conflict_problem_text(german, sc("Ctrl+Alt+Q")),
            "On your German keyboard, AltGr+Q types @; Ctrl+Alt+Q blocks it.");
}

TEST(ShortcutProblemsText, SingularAndPlural) {
  const KeyboardConflict german{"German", "AltGr+Q", "@"};
  const auto q = std::make_pair(sc("Ctrl+Alt+Q"), german);
  struct Case {
    std::vector<Shortcut> held;
    std::vector<std::pair<Shortcut, KeyboardConflict>> conflicts;
    const char* expected;
  };
  // Two counts are at work. "is" or "are" follows the held shortcuts alone, while "Change it" or
  // "Change them" follows held shortcuts and conflicts together: one of each gives "is already
  // used" but "Change them". Held shortcuts come first, joined by commas with "and" before the
  // last.
  const Case cases[] = {
      {{sc("Ctrl+Alt+S")},
       {},
       "Ctrl+Alt+S is already used by another app, so pressing it doesn't reach Corvanth. Change it under Shortcuts."},
      {{sc("Ctrl+Alt+S"), sc("Ctrl+Alt+A")},
       {},
       "Ctrl+Alt+S and Ctrl+Alt+A are already used by another app, so pressing them doesn't reach Corvanth. "
       "Change them under Shortcuts."},
      {{sc("Ctrl+Alt+S"), sc("Ctrl+Alt+A"), sc("Ctrl+Alt+G")},
       {},
       "Ctrl+Alt+S, Ctrl+Alt+A and Ctrl+Alt+G are already used by another app, so pressing them doesn't reach "
       "Corvanth. Change them under Shortcuts."},
      {{}, {q}, "On your German keyboard, AltGr+Q types @; Ctrl+Alt+Q blocks it. Change it under Shortcuts."},
      {{sc("Ctrl+Alt+S")},
       {q},
       "Ctrl+Alt+S is already used by another app, so pressing it doesn't reach Corvanth. On your German keyboard, "
       "AltGr+Q types @; Ctrl+Alt+Q blocks it. Change them under Shortcuts."},
      {{},
       {q, {sc("Ctrl+Alt+E"), {"", "AltGr+E", "\u20ac"}}},
       "On your German keyboard, AltGr+Q types @; Ctrl+Alt+Q blocks it. On one of your keyboards, AltGr+E types "
       "\u20ac; Ctrl+Alt+E blocks it. Change them under Shortcuts."},
  };
  for (const Case& c : cases) EXPECT_EQ(shortcut_problems_text(c.held, c.conflicts), c.expected);
  // With nothing to report there is no value at all, so a caller can tell silence from a message.
  EXPECT_EQ(shortcut_problems_text({}, {}), std::nullopt);
}

}  // namespace
}  // namespace corvanth
