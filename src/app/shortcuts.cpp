#include "app/shortcuts.h"

#include "activity/activity.h"
#include "app/app.h"

namespace corvanth {

LiveShortcuts live_shortcuts(App& app) {
  return {app.states.live, app.state, app.shell, app.states.updates, app.services.hotkeys,
          app.services.keyboard_layouts};
}

// The read flow (reading the selection into the player), Ask and the screen
// grab come with the player and snip windows. Until then a press says
// plainly, where the user looks, that nothing was done.
ShortcutActions shortcut_actions(App& app) {
  Shell& shell = app.shell;
  return {
      [&shell] {
        emit_activity(shell, false, "",
                      "Opening the player on selected text comes in a later version of Corvanth, so nothing was read.");
      },
      [&shell] {
        emit_activity(shell, false, "", "Asking a question comes in a later version of Corvanth, so nothing was opened.");
      },
      [&shell] {
        emit_activity(shell, false, "",
                      "Grabbing text from the screen comes in a later version of Corvanth, so nothing was grabbed.");
      },
  };
}

ShortcutPress shortcut_press(App& app) {
  return {
      app.state,
      app.states.updates,
      app.shell,
      app.services.keyboard,
      shortcut_actions(app),
      // The update gate comes with updates: until then no version is required.
      [] { return false; },
      // The paused note comes with the note window: until then the activity line says it.
      nullptr,
      // Esc is registered only while a snip is open, and the snip comes later.
      nullptr,
      start_unnamed_thread,
  };
}

void install_shortcut_press(App& app) {
  app.services.hotkeys.on_event(
      [press = shortcut_press(app)](const os::HotkeyEvent& event) { on_global_shortcut(press, event); });
}

}  // namespace corvanth
