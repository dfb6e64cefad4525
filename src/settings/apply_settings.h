#pragma once
// Reading and changing the settings. apply_settings is the one way any part
// changes the stored settings: save_settings, the tray's pause item, the
// pill's menu, the note's choices and change_shortcut all go through it.
#include "settings/app_state.h"
#include "settings/settings.h"

namespace corvanth {

class Dispatcher;
class Shell;
struct Updates;

// A copy of the record and the first-launch flag.
LoadedSettings get_settings(AppState& state);

// Marks the program as used and applies the page's record, except that the
// shortcuts stay as they are: they change only through change_shortcut.
Settings save_settings(AppState& state, Shell& shell, Updates& updates, Settings incoming);

// Makes `next` take effect everywhere, in this order: the live selection
// delay, settings.json, the first-launch flag, the record, the paused-said
// flag, the tray's paused state, the "settings" event. Never fails: a failed
// write is told in the activity list and recorded as a caught error, and the
// rest still happens.
Settings apply_settings(AppState& state, Shell& shell, const Settings& next);

// Installs get_settings and save_settings (and the strict reading of the
// latter's argument). The references must outlive the dispatcher's use.
void install_settings_commands(Dispatcher& dispatcher, AppState& state, Shell& shell, Updates& updates);

}  // namespace corvanth
