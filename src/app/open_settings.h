#pragma once
// Bringing the settings window forward: the open_settings command, the
// tray's first item and a second start of the program all come here.

namespace corvanth {

class App;

// Marks the program as used, shows the settings window and brings it forward.
void open_settings(App& app);
// Shows the settings window and brings it forward with the keyboard focus
// the way every window of ours is (focus_window), without marking anything.
void bring_settings_forward(App& app);

}  // namespace corvanth
