#include "desktop/setup.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app.h"
#include "app/extension_check.h"
#include "app/identity.h"
#include "app/open_settings.h"
#include "app/shortcuts.h"
#include "app/sign_in.h"
#include "app/snip.h"
#include "auth/session.h"
#include "app/tray_menu.h"
#include "app/windows.h"
#include "desktop/selection_watch.h"
#include "errors/panic_hook.h"
#include "focus/front_app.h"
#include "os/file_replace.h"
#include "os/single_instance.h"
#include "settings/apply_settings.h"
#include "os/system.h"
#include "player/player_file.h"
#include "shell/gtk/tray.h"
#include "shell/page_table.h"

namespace corvanth {

namespace {

std::optional<std::filesystem::path> data_folder() {
  auto roaming = os::roaming_data_folder();
  if (!roaming) return std::nullopt;
  return *roaming / std::string(kIdentifier);
}

// The tray icon wants a file: the brand icon from the page table, written
// beside the instance lock in the private runtime folder.
std::string tray_icon_file() {
  const pages::PageFile* file = pages::find_page("/brand/corvanth-icon.svg");
  if (!file) return "corvanth";
  auto svg = pages::decompress(*file);
  if (!svg) return "corvanth";
  std::filesystem::path path = os::runtime_folder(kIdentifier) / "corvanth-icon.svg";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *svg;
  if (!out) return "corvanth";
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(path.c_str(), 128, 128, nullptr);
  if (icon) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  return path.string();
}

// The tray's host lives as long as the program: its menu handler and text
// setters are used until the end.
std::optional<std::string> build_gtk_tray(App& app) {
  static auto* host = new GtkTrayHost(std::string(kIdentifier), tray_icon_file());
  return build_tray(app, *host);
}

}  // namespace

std::optional<std::string> setup(App& app) {
  // 1. Error reports: the store's events, and a crash report an earlier run
  // left in the local data folder.
  // Both of the program's folders are the user's alone: made 0700, and
  // tightened when an earlier version left them open to others.
  auto local = os::local_data_folder();
  std::optional<std::filesystem::path> state_folder;
  if (local) {
    state_folder = *local / std::string(kIdentifier);
    if (auto error = os::make_private_folder(*state_folder))
      std::fprintf(stderr, "CORVANTH_ERROR the state folder could not be made private: %s\n", error->c_str());
  }
  start_error_reports(app.shell, state_folder);
  // 2. The data folder.
  auto folder = data_folder();
  if (!folder) return "the roaming application-data folder is unknown";
  if (auto error = os::make_private_folder(*folder))
    std::fprintf(stderr, "CORVANTH_ERROR the settings folder could not be made private: %s\n", error->c_str());
  // 3. settings.json: none readable marks the first launch. Nothing is
  // written here; the file is first made by the first apply_settings.
  // A write killed half way left its temporary file beside it: this copy is
  // the only one running and has written nothing yet, so those can go.
  os::remove_stale_temporaries(*folder);
  // 4. AppState from the record chosen; a file that cannot be read is kept
  // beside it (and told once the settings window is there).
  load_settings_state(app.state, *folder / "settings.json");
  // 5. The player's state from player.json, beside settings.json.
  load_player(app.states.player, *folder);
  // 6. Restoring the saved sign-in, on a thread of its own.
  start_restore_session(auth_context(app));
  // 7. The browser-extension check, and the readers that know its facts.
  start_browser_extension(app);
  // 8. The settings, pill and card windows; the files that could not be
  // read are told in the settings window's activity list.
  if (auto error = create_windows(app)) return error;
  tell_settings_file_problem(app.state, app.shell);
  tell_player_file_problem(app.states.player);
  // 9. The player window, and the snip's overlays, made ahead so that the
  // first snip is as quick as the later ones.
  if (auto error = create_player_window(app)) return error;
  make_snip_overlays_later(snip_desk(app));
  // 10. The foreground-app watcher: remembers the application to give the
  // foreground back to.
  start_front_app_watch(front_app(), app.services.window_focus, app.services.foreground_watch, app.start_wait);
  // 11. The shortcuts; whether one is held elsewhere is kept for step 13.
  const bool shortcut_unavailable = register_shortcuts(live_shortcuts(app));
  // 12. The tray (which will also start the update thread once updates land).
  if (auto error = build_gtk_tray(app)) return error;
  // 13. A shortcut held elsewhere brings the settings window forward, whose
  // page tells the user about it.
  if (shortcut_unavailable) open_settings(app);
  // 14-16. The selection watcher, whose events go to their consumer.
  start_selection_watch(app);
  return std::nullopt;
}

}  // namespace corvanth
