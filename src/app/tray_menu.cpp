#include "app/tray_menu.h"

#include <map>
#include <vector>

#include "activity/activity.h"
#include "app/app.h"
#include "app/open_settings.h"
#include "app/shortcuts.h"
#include "settings/apply_settings.h"
#include "turned_off/tray.h"
#include "updates/commands.h"
#include "updates/thread.h"

namespace corvanth {

std::optional<std::string> build_tray(App& app, TrayHost& host) {
  std::map<std::string_view, SetTrayText> texts;
  const auto make = [&](std::string_view id, std::string text) -> std::optional<std::string> {
    auto made = host.make_item(id, text);
    if (auto* error = std::get_if<std::string>(&made)) return *error;
    texts[id] = std::get<SetTrayText>(std::move(made));
    return std::nullopt;
  };
  if (auto error = make("open", "Open Corvanth settings")) return error;
  if (auto error = make("grab", tray_label(app.state, Purpose::Grab))) return error;
  if (auto error = make("ask", tray_label(app.state, Purpose::Ask))) return error;
  keep_tray_items(app.states.live, {{Purpose::Grab, texts["grab"]}, {Purpose::Ask, texts["ask"]}});

  bool paused;
  {
    std::lock_guard lock(app.state.settings_lock);
    paused = app.state.settings.paused;
  }
  const PausedTexts shown = tray_paused_texts(app.states.tray, paused);
  if (auto error = make("pause", shown.item)) return error;
  if (auto error = make("update", "Check for updates")) return error;
  if (auto error = make("quit", "Quit")) return error;
  if (auto error = host.make_menu(std::vector<std::string>(kTrayMenuOrder.begin(), kTrayMenuOrder.end())))
    return error;
  if (app.update_desk) start_updates(app.update_desk, TrayItem{texts["update"], host.enabler("update")});

  auto icon = host.make_icon(shown.tooltip, [&app](std::string_view id) { on_tray_menu(app, id); });
  if (auto* error = std::get_if<std::string>(&icon)) return *error;
  keep_tray(app.states.tray, app.state, texts["pause"], std::get<SetTrayText>(std::move(icon)));
  return std::nullopt;
}

void on_tray_menu(App& app, std::string_view id) {
  if (id == "ask") {
    shortcut_actions(app).ask();
  } else if (id == "grab") {
    shortcut_actions(app).grab();
  } else if (id == "open") {
    open_settings(app);
  } else if (id == "pause") {
    // Not a use of the program for the updater: `used` stays as it is.
    Settings next;
    {
      std::lock_guard lock(app.state.settings_lock);
      next = app.state.settings;
    }
    next.paused = !next.paused;
    apply_settings(app.state, app.shell, next);  // a failed save is told there; the pause holds all the same
  } else if (id == "update") {
    if (app.update_desk) tray_check_for_updates(app.update_desk);
  } else if (id == "quit") {
    app.shell.quit();
  }
}

}  // namespace corvanth
