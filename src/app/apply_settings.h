#pragma once
// Reading and changing the settings. apply_settings is the one way any part
// changes the stored settings: save_settings, the tray's pause item, the
// pill's menu, the note's choices and change_shortcut all go through it.
#include "app/settings.h"

namespace corvanth {

class App;
struct AppState;

// A copy of the record and the first-launch flag.
LoadedSettings get_settings(AppState& state);

// Marks the program as used and applies the page's record, except that the
// shortcuts stay as they are: they change only through change_shortcut.
Settings save_settings(App& app, Settings incoming);

// Makes `next` take effect everywhere, in this order: the live selection
// delay, settings.json, the first-launch flag, the record, the paused-said
// flag, the tray's paused state, the "settings" event. Never fails: a failed
// write is told in the activity list and recorded as a caught error, and the
// rest still happens.
Settings apply_settings(App& app, const Settings& next);

// Installs the bodies of get_settings and save_settings.
void install_settings_commands(App& app);

}  // namespace corvanth
