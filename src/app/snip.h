#pragma once
// The snip wired to the application: the desktop's monitors, pictures and
// hotkeys, the pill, card and player it acts on, and the placement and focus
// of its windows.
#include "snip/snip.h"

namespace corvanth {

class App;

SnipDesk snip_desk(App& app);

// Starts a snip on a thread of its own (the grab shortcut, the tray's item).
void spawn_grab(const SnipDesk& desk);

}  // namespace corvanth
