#include "app/ask.h"

#include "activity/activity.h"
#include "app/app.h"
#include "app/pill.h"
#include "app/shortcuts.h"
#include "ask/commands.h"
#include "parallel/thread_group.h"
#include "pill/pill.h"
#include "player/show.h"

namespace corvanth {

AskDesk ask_desk(App& app) {
  os::Services& services = app.services;
  return {
      app.state,
      app.states.session,
      *services.windows,
      [pill = pill_parts(app)] { hide_pill(pill, "", false); },
      [&desktop = services.desktop]() -> std::optional<os::WindowHandle> {
        const os::WindowHandle window = desktop.foreground().window;
        if (window == 0) return std::nullopt;
        return window;
      },
      [&desktop = services.desktop] { return desktop.pointer_position(); },
      [window = player_window(app)](std::string ask_open_json, os::Point at) {
        show_player_ask(window, std::move(ask_open_json), at.x, at.y);
      },
      [&shell = app.shell](std::string_view message) { emit_activity(shell, true, "", message); },
      app.start_wait,
  };
}

AskReaders ask_readers(App& app) {
  os::Services& services = app.services;
  return {
      *services.windows,
      services.window_texts,
      services.edit_controls,
      [&pictures = services.pictures](os::WindowHandle window) { return window_png(pictures, window); },
      [](std::chrono::milliseconds pause) { sleep_unless_stopped(pause); },
  };
}

void install_ask(App& app) {
  install_ask_commands(app.dispatcher, app.states.session, ask_readers(app), app.start_wait);
}

}  // namespace corvanth
