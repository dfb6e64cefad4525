#pragma once
// The windows made at set-up: settings, pill and card, then the player.
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace corvanth {

class App;

// The settings, pill and card windows, in the order they are made.
std::vector<WindowSpec> core_window_specs();
WindowSpec player_window_spec();

// Makes settings, pill and card and installs the settings window's handler.
// Answers the first creation error; windows already made stay.
std::optional<std::string> create_windows(App& app);
std::optional<std::string> create_player_window(App& app);

// The settings window's events: a close hides it and registers the shortcuts
// again; focus starts nothing yet.
void on_settings_window_event(App& app, WindowEvent event);

}  // namespace corvanth
