#include "app/windows.h"

#include <cstdlib>

#include "app/app.h"
#include "app/extension_check.h"
#include "app/identity.h"
#include "app/shortcuts.h"
#include "player/placement_commands.h"

namespace corvanth {

namespace {

// How long a closed settings window keeps its page (-1: for good). Measured,
// a hidden settings page painted in software holds next to nothing in the
// shared web process, and letting it go returned no memory, while a reopen
// then waits for a page load; so it is kept.
constexpr int kSettingsPageKeptMs = -1;

}  // namespace

std::vector<WindowSpec> core_window_specs() {
  const std::string title(kProductName);
  WindowSpec settings;
  settings.label = "settings";
  settings.page = "index.html";
  settings.title = title;
  settings.width = 960;
  settings.height = 680;
  settings.min_width = 760;
  settings.min_height = 560;
  settings.visible = true;
  settings.centered = true;
  settings.drop_page_after_ms = kSettingsPageKeptMs;
  // Test mode: a shorter keep, so that the lane can see the page go and come back.
  if (const char* kept = std::getenv("CORVANTH_TEST_SETTINGS_PAGE_KEPT_MS")) settings.drop_page_after_ms = std::atoi(kept);

  WindowSpec pill;
  pill.label = "pill";
  pill.page = "pill.html";
  pill.title = title;
  pill.width = 132;
  pill.height = 36;
  pill.decorated = false;
  pill.transparent = true;
  pill.resizable = false;
  pill.always_on_top = true;
  pill.in_taskbar = false;
  pill.focus_on_show = false;
  pill.can_activate = false;

  WindowSpec card;
  card.label = "card";
  card.page = "card.html";
  card.title = title;
  card.width = 380;
  card.height = 250;
  card.decorated = false;
  card.shadow = true;
  card.always_on_top = true;
  card.in_taskbar = false;
  return {settings, pill, card};
}

WindowSpec player_window_spec() {
  WindowSpec player;
  player.label = "player";
  player.page = "player.html";
  player.title = std::string(kProductName);
  player.width = 400;
  player.height = 640;
  player.decorated = false;
  player.shadow = false;
  player.transparent = true;
  player.resizable = false;
  player.always_on_top = true;
  player.kept_painted = true;
  player.page_height_floor = player.height;
  player.in_taskbar = false;
  player.microphone = true;  // a question typed by voice
  return player;
}

std::optional<std::string> create_windows(App& app) {
  for (const WindowSpec& spec : core_window_specs()) {
    if (auto error = app.shell.create_window(spec)) return error;
    if (spec.label == "settings")
      app.shell.on_window_event("settings", [&app](WindowEvent event) { on_settings_window_event(app, event); });
  }
  return std::nullopt;
}

std::optional<std::string> create_player_window(App& app) {
  if (auto error = app.shell.create_window(player_window_spec())) return error;
  // Asked to close (its page's process ended, or the desktop asked): closed
  // as the page closes it, so the next read shows it afresh.
  app.shell.on_window_event("player", [&app](WindowEvent event) {
    if (event == WindowEvent::CloseRequested) player_closed(placement_window(app), "player", false);
  });
  return std::nullopt;
}

void on_settings_window_event(App& app, WindowEvent event) {
  if (event == WindowEvent::CloseRequested) {
    app.shell.hide("settings");
    // Shortcuts a recording paused are back even when the page did not resume them.
    register_shortcuts(live_shortcuts(app));
  }
  if (event == WindowEvent::FocusGained) start_extension_check(app, browser_extension::Trigger::SettingsFocus);
}

}  // namespace corvanth
