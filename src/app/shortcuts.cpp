#include "app/shortcuts.h"

#include "activity/activity.h"
#include "app/app.h"
#include "read/read_flow.h"
#include "selection/foreground.h"
#include "selection/services.h"

namespace corvanth {

LiveShortcuts live_shortcuts(App& app) {
  return {app.states.live, app.state, app.shell, app.states.updates, app.services.hotkeys,
          app.services.keyboard_layouts};
}

PlayerWindow player_window(App& app) {
  // The desktop's placement and focus join with the window-placement module.
  return {app.states.player, app.shell};
}

PlacementWindow placement_window(App& app) {
  PlacementWindow window{app.states.player, app.shell};
  // Monitor work areas and the focus hand-back join with the window-placement module.
  window.pointer = [&desktop = app.services.desktop]() -> std::optional<ScreenPair> {
    auto point = desktop.pointer_position();
    if (!point) return std::nullopt;
    return ScreenPair{point->x, point->y};
  };
  return window;
}

ReadFlow read_flow(App& app) {
  os::Services& services = app.services;
  return {
      app.state,
      app.shell,
      [&services] { return selection::foreground_window(services.desktop).app; },
      [&services] {
        return selection::read_selection(selection::selection_services(services), true, true, false);
      },
      [windows = services.windows](std::string_view program, os::WindowHandle window, const ListedApps& listed) {
        return start_private_verdict(windows, program, true, window, listed);
      },
      [window = player_window(app)](ShowText show, std::int32_t x, std::int32_t y) {
        show_player(window, std::move(show), x, y);
      },
      // The pill and the per-program note come with their windows.
      nullptr,
      nullptr,
      app.start_thread,
  };
}

// Ask and the screen grab come with the Ask and snip windows. Until then a
// press says plainly, where the user looks, that nothing was done.
ShortcutActions shortcut_actions(App& app) {
  Shell& shell = app.shell;
  return {
      [flow = read_flow(app)] { spawn_read(flow, true); },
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
