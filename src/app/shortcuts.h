#pragma once
// The live shortcuts and the press dispatch wired to the application: its
// settings, services and windows, and what a press starts.
#include "live_shortcuts/live_shortcuts.h"
#include "live_shortcuts/press.h"
#include "player/placement_commands.h"
#include "player/show.h"
#include "read/read_flow.h"
#include "turned_off/note.h"

namespace corvanth {

class App;

LiveShortcuts live_shortcuts(App& app);

// The player window with this application's placement and focus.
PlayerWindow player_window(App& app);
// The player window's placement in this application.
PlacementWindow placement_window(App& app);
// The note near the pointer in this application.
NoteDesk note_desk(App& app);
// What a read touches in this application.
ReadFlow read_flow(App& app);

// What a read, ask or grab press (and the tray's ask and grab items) starts.
ShortcutActions shortcut_actions(App& app);

// The press dispatch of this application.
ShortcutPress shortcut_press(App& app);

// Hands the hotkey service its press handler; once, at start-up, before
// the shortcuts are registered.
void install_shortcut_press(App& app);

}  // namespace corvanth
