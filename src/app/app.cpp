/*
 * Builds the running program out of its parts and takes it down again. The constructor sets up the
 * thread group, the worker pools and a dispatcher that posts task commands to `tasks`;
 * install_commands then hands the modules the dispatcher and the pieces of App they need. Several
 * installed bodies keep references into the App, so it must outlive them. stop tells the waits to
 * end first and joins them last, with the pools stopped in between.
 */
#include "app/app.h"

#include "activity/activity.h"
#include "app/ask.h"
#include "app/extension_check.h"
#include "app/open_settings.h"
#include "app/pill.h"
#include "app/shortcuts.h"
#include "app/card.h"
#include "app/snip.h"
#include "app/sign_in.h"
#include "app/updates.h"
#include "errors/report.h"
#include "errors/report_store.h"
#include "endpoints/endpoints.h"
#include "page_fetch/page_fetch.h"
#include "placement/focus_helpers.h"
#include "live_shortcuts/press.h"
#include "player/player_commands.h"
#include "player/player_file.h"
#include "player/placement_commands.h"
#include "player/show.h"
#include "replace/replace_commands.h"
#include "settings/apply_settings.h"
#include "turned_off/note.h"
#include "turned_off/tray.h"
#include "updates/commands.h"

namespace corvanth {

// Members are made in the order app.h declares them, whatever the order here: `waits` has to
// precede start_wait, http and start_detached, which are made from it.
App::App(Shell& s, os::Services& os_services)
    : shell(s),
      services(os_services),
      start_wait(waits.starter()),
      http(os_services.http, waits.stop_token()),
      tasks(4, "corvanth-task"),
      network(4, "corvanth-net"),
      dispatcher([this](std::function<void()> job) { tasks.post(std::move(job)); }),
      reads(1, "corvanth-read"),
      start_thread([this](std::function<void()> body) { reads.post(std::move(body)); }),
      start_detached(waits.starter()) {}

App::~App() { stop(); }

void App::stop() {
  // The destructor calls this again after an explicit stop, and the flag makes the second call
  // return at once. It is a plain bool, so two threads must not call stop together.
  if (stopped_) return;
  stopped_ = true;
  // First the word to stop, so that every wait ends while the rest is joined.
  waits.request_stop();
  // Null until install_commands has made it, so an App stopped before that skips this step.
  if (page_fetch) page_fetch->stop();
  network.stop();
  tasks.stop();
  reads.stop();
  waits.stop_and_join();
}

void open_settings(App& app) {
  // Set before the window is looked for, so the program counts as used even when no settings
  // window exists.
  app.states.updates.used.store(true);
  bring_settings_forward(app);
}

void bring_settings_forward(App& app) {
  if (!app.shell.has_window("settings")) return;
  app.shell.show("settings");
  // The focus path every window of ours takes: a hand-back still pending
  // stops, and the window counts as one the person brought forward.
  WindowDesk desk = window_desk(app.shell, app.services, app.start_wait);
  focus_window(desk, "settings");
}

void install_commands(App& app) {
  install_activity_commands(app.dispatcher);
  app.dispatcher.set_body("open_settings", [&app](const Call&) {
    open_settings(app);
    return Answer::ok();
  });
  install_settings_commands(app.dispatcher, app.state, app.shell, app.states.updates);
  install_player_commands(app.dispatcher, app.states.player, app.shell);
  install_show_commands(app.dispatcher, app.states.player);
  install_placement_commands(app.dispatcher, placement_window(app));
  install_replace_commands(app.dispatcher, app.states.player,
                           {app.services.clipboard, app.services.keyboard, app.services.clock,
                            app.services.window_focus, app.services.target_windows, app.services.desktop,
                            [](std::string_view code, std::string_view message) { report_caught(code, message); }});
  install_shortcut_commands(app.dispatcher, live_shortcuts(app));
  // What stops part of Corvanth from working in this session: a file of the
  // user's that could not be read, and shortcuts held elsewhere or in conflict.
  app.dispatcher.set_body("session_problem", [&app](const Call&) {
    // Problems are joined with one space in the order settings, player, shortcuts: "A" from the
    // player and "B" from the shortcuts give "A B". With none the answer is null, not an empty
    // text.
    std::string text;
    for (auto problem : {settings_file_problem(app.state), player_file_problem(app.states.player),
                         shortcut_session_problem(live_shortcuts(app))})
      if (problem) text += (text.empty() ? "" : " ") + *problem;
    return text.empty() ? Answer::ok() : Answer::ok(text);
  });
  install_pill_commands(app.dispatcher, pill_parts(app));
  install_ask(app);
  install_snip_commands(app.dispatcher, snip_desk(app));
  install_card_commands(app.dispatcher, card_desk(app));
  install_error_commands(app.dispatcher);
  install_turned_off_commands(app.dispatcher, note_desk(app));
  app.state.show_paused_state = [&tray = app.states.tray](bool paused) { show_paused_state(tray, paused); };
  install_account_and_page_commands(app);
  install_extension_command(app);
  app.update_desk = make_update_desk(app);
  install_update_commands(app.dispatcher, app.update_desk);
  // load_endpoints runs once, here; the lambda keeps the resulting api_url and hands out that same
  // value on each call.
  app.page_fetch = std::make_shared<PageFetch>(app.shell, app.http, [api = load_endpoints().api_url] { return api; });
  install_page_fetch_commands(app.dispatcher, app.page_fetch);
}

}  // namespace corvanth
