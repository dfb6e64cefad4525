#pragma once
// Reading and changing the settings. apply_settings is the one way any part
// changes the stored settings: save_settings, the tray's pause item, the
// pill's menu, the note's choices and change_shortcut all go through it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "settings/app_state.h"
#include "settings/settings.h"

namespace corvanth {

class Dispatcher;
class Shell;
struct Updates;

// Set-up's read of settings.json into the state: the record chosen (the
// defaults when none could be read), the first-launch flag, the live delay
// and the path. A settings.json that is there but cannot be read is kept
// beside it at once; the sentence that tells of it stays for the settings
// window's problem banner (settings_file_problem).
void load_settings_state(AppState& state, const std::filesystem::path& path,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// That sentence, while there is one.
std::optional<std::string> settings_file_problem(AppState& state);
// Tells that sentence in the activity list, once the settings window is there.
void tell_settings_file_problem(AppState& state, Shell& shell);

// A copy of the record and the first-launch flag.
LoadedSettings get_settings(AppState& state);

// What an apply did: the record now in force and, when settings.json was not
// written, the sentence told in the activity list ("Your choices couldn't be
// saved: " and why), so that no caller shows the person as saved what the
// file does not hold.
struct Applied {
  Settings settings;
  std::optional<std::string> not_saved;
};

// Marks the program as used and applies the page's record, except that the
// shortcuts stay as they are: they change only through change_shortcut.
Applied save_settings(AppState& state, Shell& shell, Updates& updates, Settings incoming);

// Makes `next` take effect everywhere, in this order: the live selection
// delay, settings.json, the first-launch flag, the record, the paused-said
// flag, the tray's paused state, the "settings" event. A settings.json on
// disk that cannot be read is kept beside it before it is written over (and
// not written over when it cannot be kept). A failed write is told in the
// activity list, recorded as a caught error and answered in `not_saved`; the
// rest still happens, so the change is in force for the run all the same.
Applied apply_settings(AppState& state, Shell& shell, const Settings& next);

// Installs get_settings and save_settings (and the strict reading of the
// latter's argument). save_settings is refused with the `not_saved` sentence
// when settings.json was not written, although the record it applied (and
// sent in the "settings" event) is in force. The references must outlive
// the dispatcher's use.
void install_settings_commands(Dispatcher& dispatcher, AppState& state, Shell& shell, Updates& updates);

}  // namespace corvanth
