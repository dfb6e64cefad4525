#pragma once
// The three shortcuts kept registered with the desktop's hotkey service:
// which purposes another application holds, the tray items that name a
// shortcut, the texts every message about a shortcut is made from, and the
// shortcut commands of the settings page (showing, recording and changing).
//
// Thread rules: register_shortcuts, pause_shortcuts, can_register,
// change_shortcut, shortcut_missed and the commands run on the main thread,
// one at a time (set-up, the settings window's close and the commands);
// they are the only callers of the hotkey service here, and none holds a
// lock while it calls the service or apply_settings. current_shortcuts,
// shortcut_text, tray_label and is_unavailable may be called from any thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live_shortcuts/live.h"
#include "os/hotkeys.h"
#include "os/keyboard_layout.h"
#include "settings/app_state.h"
#include "shortcuts/rules.h"
#include "shortcuts/shortcut.h"

namespace corvanth {

class Dispatcher;
class Shell;
struct Updates;

// What the live shortcuts work with; every reference lives for the run.
struct LiveShortcuts {
  Live& live;
  AppState& state;
  Shell& shell;
  Updates& updates;
  os::Hotkeys& hotkeys;
  os::KeyboardLayouts& layouts;
};

// The hotkey service's chord of a shortcut: to_hotkey's modifiers and W3C
// code name, looked up in the service's table (every name the model makes is there).
os::Chord hotkey_chord(const Shortcut& shortcut);

// A copy of the shortcuts of the current settings, taken under the settings lock.
Saved current_shortcuts(AppState& state);
// The text of a purpose's current shortcut ("Ctrl+Alt+S"): every message
// that names a shortcut is made from it.
std::string shortcut_text(AppState& state, Purpose purpose);
// "{tray title} ({shortcut text})": "Grab text from screen (Ctrl+Alt+G)".
std::string tray_label(AppState& state, Purpose purpose);
// The purpose could not be registered at the last register_shortcuts.
bool is_unavailable(Live& live, Purpose purpose);
// Replaces the tray items that name a shortcut.
void keep_tray_items(Live& live, std::vector<std::pair<Purpose, SetTrayText>> items);

// Registers the three current shortcuts (one registered already stays) and
// records the purposes that could not be; true when there is one. Never
// unregisters anything.
bool register_shortcuts(const LiveShortcuts& live);
// Unregisters the three current shortcuts; what is unavailable stays as it was.
void pause_shortcuts(const LiveShortcuts& live);
// Whether the program holds the shortcut or could: a test registration is
// made and let go again at once.
bool can_register(const LiveShortcuts& live, const Shortcut& shortcut);

// A kept shortcut's keyboard-layout conflict: nothing for an unavailable
// purpose (that is reported as taken) or a shortcut kept after the warning.
std::optional<KeyboardConflict> shortcut_conflict(const LiveShortcuts& live, Purpose purpose);
// The settings window's sentence about unavailable and layout-blocking
// shortcuts; nothing when there is neither.
std::optional<std::string> shortcut_session_problem(const LiveShortcuts& live);

// One row of shortcut_list.
struct ShortcutItem {
  Purpose purpose = Purpose::Read;
  std::vector<std::string> keys;  // shortcut_key_names
  bool is_default = false;
  std::optional<std::string> problem;
};
std::vector<ShortcutItem> shortcut_items(const LiveShortcuts& live);

// How change_shortcut ended.
struct ChangeOutcome {
  enum class Kind { Saved, Refused, Taken, Warning };
  Kind kind = Kind::Saved;
  std::string message;  // for Saved, the sentence of a settings.json not written, else empty
  std::string keys;     // Warning only: the new shortcut's text
};
// Changes one purpose's shortcut: `pressed` nothing means back to the
// default; `anyway` keeps a shortcut despite a keyboard-layout warning.
// After Taken and Warning the three shortcuts stay unregistered until
// resume_shortcuts or the settings window's close registers them again.
ChangeOutcome change_shortcut(const LiveShortcuts& live, Purpose purpose, const std::optional<Pressed>& pressed,
                              bool anyway);
// For a key the settings page saw go up but not down: "Another app already
// uses {}." when another program holds the combination, else nothing.
std::optional<std::string> shortcut_missed(const LiveShortcuts& live, const Pressed& pressed);

// The commands' answers as JSON text, keys in their fixed order.
std::string write_shortcut_names(const Saved& saved);
std::string write_shortcut_items(const std::vector<ShortcutItem>& items);
std::string write_change_outcome(const ChangeOutcome& outcome);

// Installs shortcut_names, shortcut_list, change_shortcut, shortcut_missed,
// pause_shortcuts and resume_shortcuts, with the strict reading of their
// purpose and pressed arguments.
void install_shortcut_commands(Dispatcher& dispatcher, const LiveShortcuts& live);

}  // namespace corvanth
