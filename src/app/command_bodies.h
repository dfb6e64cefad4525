#pragma once
// The bodies of the application core's own commands, and open_settings, which
// other parts call directly too.

namespace corvanth {

class App;

void install_core_commands(App& app);
// Marks the program as used, shows the settings window and brings it forward.
void open_settings(App& app);

}  // namespace corvanth
