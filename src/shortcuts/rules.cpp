/*
 * Decides whether a key combination may be a shortcut and words every refusal and warning about
 * it. A recorded press goes through check_pressed, which turns it into a Shortcut, applies
 * shortcut_rules and then looks for a clash with the other purposes; the first failure becomes the
 * answer. Keyboard conflicts are a separate question: keyboard_conflict runs scan_layouts on a
 * short-lived thread, and the KeyboardConflict it finds feeds the two sentence builders. Nothing
 * here keeps state between calls except the constant table of common shortcuts.
 */
#include "shortcuts/rules.h"

#include <exception>
#include <thread>

#include "support/white_space.h"
#include "support/text.h"

namespace corvanth {

namespace {

// A character a user would miss: not a control character, not white space.
bool visible(char32_t c) { return c > 0x20 && !(c >= 0x7F && c <= 0x9F) && !is_white_space(c); }

// The loop has no step of its own: next_scalar must move pos forward. Empty text, or text of only
// control characters and white space, counts as typing nothing.
bool types_something_visible(std::string_view typed) {
  for (std::size_t pos = 0; pos < typed.size();)
    if (visible(next_scalar(typed, pos))) return true;
  return false;
}

std::string on_keyboard(const KeyboardConflict& conflict) {
  if (conflict.language.empty()) return "On one of your keyboards";
  return "On your " + conflict.language + " keyboard";
}

// "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += i + 1 == texts.size() ? " and " : ", ";
    out += texts[i];
  }
  return out;
}

}  // namespace

// Each text must be spelled exactly as format_shortcut writes it (Ctrl, Alt, Shift, then the key),
// because shortcut_rules compares strings. "Shift+Ctrl+Z" here would never match.
const std::vector<CommonShortcut>& common_shortcuts() {
  static const std::vector<CommonShortcut> table{
      {"Ctrl+A", "selects everything"},
      {"Ctrl+B", "makes text bold"},
      {"Ctrl+C", "copies"},
      {"Ctrl+F", "finds"},
      {"Ctrl+I", "makes text italic"},
      {"Ctrl+N", "opens a new window or document"},
      {"Ctrl+O", "opens a file"},
      {"Ctrl+P", "prints"},
      {"Ctrl+S", "saves"},
      {"Ctrl+U", "underlines text"},
      {"Ctrl+V", "pastes"},
      {"Ctrl+W", "closes a tab or window"},
      {"Ctrl+X", "cuts"},
      {"Ctrl+Y", "redoes"},
      {"Ctrl+Z", "undoes"},
      {"Ctrl+Shift+Z", "redoes"},
      {"Ctrl+F4", "closes a document or tab"},
      {"Alt+F4", "closes the window"},
  };
  return table;
}

// The order picks the message. F12 is refused whatever is held with it, and Shift alone doesn't
// count as a modifier, so Shift+F5 fails the second test.
std::optional<std::string> shortcut_rules(const Shortcut& shortcut) {
  if (shortcut.key == Key::function(12)) return "F12 is kept for debugging tools.";
  if (!shortcut.ctrl && !shortcut.alt) return "Hold Ctrl or Alt too, so the shortcut doesn't get in the way of typing.";
  const std::string text = format_shortcut(shortcut);
  for (const CommonShortcut& common : common_shortcuts())
    if (common.text == text) return text + " " + std::string(common.does) + " in most apps.";
  // Runs after the table so that Ctrl+S gets its own sentence and Ctrl+K this general one.
  // Function keys and combinations with Shift pass here, so Ctrl+F4 and Ctrl+Shift+Z are refused
  // only by the table. Ctrl+Alt+S passes because ctrl equals alt.
  if (shortcut.key.kind != Key::Kind::Function && !shortcut.shift && shortcut.ctrl != shortcut.alt) {
    if (shortcut.ctrl) return "Ctrl with a letter or a digit is already a shortcut in most apps. Add Alt or Shift.";
    return "Alt with a letter or a digit opens menus in most apps. Add Ctrl or Shift.";
  }
  return std::nullopt;
}

std::variant<Shortcut, std::string> check_pressed(const Pressed& pressed, Purpose purpose, const Saved& current) {
  // Must be tested here, since shortcut_from_pressed ignores meta and would turn Windows+Ctrl+K
  // into plain Ctrl+K.
  if (pressed.meta) return std::string("The Windows key is kept for the system's own shortcuts.");
  if (pressed.code == "Escape" || pressed.key_code == 27)
    return std::string("Esc closes and cancels things in every app, so it can't be a shortcut.");
  auto shortcut = shortcut_from_pressed(pressed);
  if (!shortcut) return std::string("Use a letter, a digit or a function key, with Ctrl or Alt.");
  if (auto broken = shortcut_rules(*shortcut)) return *broken;
  // The purpose being changed is left out of the search, so pressing its present shortcut again is
  // accepted.
  if (auto other = other_purpose_with(current, *shortcut, purpose))
    return format_shortcut(*shortcut) + " is already your shortcut " + std::string(purpose_phrase(*other)) + ".";
  return *shortcut;
}

std::optional<KeyboardConflict> scan_layouts(os::KeyboardLayouts& service, const Shortcut& shortcut,
                                             const std::vector<os::KeyboardLayout>& layouts) {
  if (!shortcut.ctrl || !shortcut.alt) return std::nullopt;
  const std::uint32_t key = virtual_key(shortcut.key);
  // The language is asked for only once a layout has a hit. If Ctrl+Alt+Q types "@" on the second
  // layout, the answer has keys "AltGr+Q" and typed "@", and later layouts are not asked.
  for (os::KeyboardLayout layout : layouts) {
    std::string typed = service.typed_with_ctrl_alt(layout, key, shortcut.shift);
    if (!types_something_visible(typed)) continue;
    std::string keys = "AltGr+";
    if (shortcut.shift) keys += "Shift+";
    // The key is the last name in shortcut_key_names; the modifiers before it are replaced by
    // AltGr.
    keys += shortcut_key_names(shortcut).back();
    return KeyboardConflict{service.language(layout), std::move(keys), std::move(typed)};
  }
  return std::nullopt;
}

std::optional<KeyboardConflict> keyboard_conflict(os::KeyboardLayouts& service, const Shortcut& shortcut) {
  std::optional<KeyboardConflict> answer;
  try {
    std::thread scan([&] {
      // Caught inside the thread, because an exception leaving a thread's function ends the
      // program.
      try {
        answer = scan_layouts(service, shortcut, service.installed());
      } catch (const std::exception&) {
        answer.reset();  // a scan that breaks off finds no conflict
      }
    });
    // The thread writes to answer through a reference, so it must have finished before answer is
    // read or goes out of scope.
    scan.join();
  } catch (const std::exception&) {
    return std::nullopt;  // the thread could not start
  }
  return answer;
}

std::string conflict_warning_text(const KeyboardConflict& conflict) {
  return on_keyboard(conflict) + ", " + conflict.keys + " types " + conflict.typed + "; this shortcut would block it.";
}

std::string conflict_problem_text(const KeyboardConflict& conflict, const Shortcut& shortcut) {
  return on_keyboard(conflict) + ", " + conflict.keys + " types " + conflict.typed + "; " +
         format_shortcut(shortcut) + " blocks it.";
}

// Builds one sentence for all held shortcuts together, one for each conflict, then the advice.
// With one held shortcut and one conflict, the first says "is" and "it", as it counts held ones
// only, while the advice says "Change them", as it counts both.
std::optional<std::string> shortcut_problems_text(
    const std::vector<Shortcut>& held_elsewhere,
    const std::vector<std::pair<Shortcut, KeyboardConflict>>& conflicts) {
  if (held_elsewhere.empty() && conflicts.empty()) return std::nullopt;
  std::vector<std::string> sentences;
  if (!held_elsewhere.empty()) {
    std::vector<std::string> texts;
    for (const Shortcut& shortcut : held_elsewhere) texts.push_back(format_shortcut(shortcut));
    const bool one = texts.size() == 1;
    sentences.push_back(joined(texts) + (one ? " is" : " are") + " already used by another app, so pressing " +
                        (one ? "it" : "them") + " doesn't reach Corvanth.");
  }
  for (const auto& [shortcut, conflict] : conflicts) sentences.push_back(conflict_problem_text(conflict, shortcut));
  const bool one_problem = held_elsewhere.size() + conflicts.size() == 1;
  sentences.push_back(std::string("Change ") + (one_problem ? "it" : "them") + " under Shortcuts.");
  std::string text;
  for (const std::string& sentence : sentences) text += (text.empty() ? "" : " ") + sentence;
  return text;
}

}  // namespace corvanth
