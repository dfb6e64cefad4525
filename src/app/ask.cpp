/*
 * Hands the Ask code what it needs from the application, as functions and references, so that it
 * works without knowing App. Pill parts and the player window are fetched when the desk is made;
 * the other functions reach the services and the shell through references, which must therefore
 * outlive the desk.
 */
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

namespace {
// A person lets go of a shortcut well within this; a key held longer opens
// Ask anyway, with the front window then judged as its focus shows.
constexpr std::chrono::milliseconds kShortcutReleaseWait{1000};
}  // namespace

AskDesk ask_desk(App& app) {
  os::Services& services = app.services;
  return {
      app.state,
      app.states.session,
      *services.windows,
      [pill = pill_parts(app)] { hide_pill(pill, "", false); },
      [&services] {
        // Polls every 15 ms and blocks the calling thread until the key is up or 1000 ms have
        // passed. The key is read before the first sleep, so a key already released costs no wait.
        const auto deadline = services.clock.now() + kShortcutReleaseWait;
        while (services.keyboard.shortcut_key_held() && services.clock.now() < deadline)
          services.clock.sleep_for(std::chrono::milliseconds(15));
      },
      [&desktop = services.desktop]() -> std::optional<os::WindowHandle> {
        const os::WindowHandle window = desktop.foreground().window;
        // A handle of 0 means no front window and becomes an empty optional.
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
  };
}

void install_ask(App& app) {
  install_ask_commands(app.dispatcher, app.states.session, ask_readers(app), app.start_wait);
}

}  // namespace corvanth
