/*
 * Installs the core commands and opens the settings window. The bodies run through the App's
 * dispatcher and keep a reference to the App.
 */
#include "app/command_bodies.h"

#include "app/activity.h"
#include "app/app.h"
#include "app/apply_settings.h"

namespace corvanth {

App::App(Shell& s)
    : shell(s),
      tasks(4, "corvanth-task"),
      dispatcher([this](std::function<void()> job) { tasks.post(std::move(job)); }) {}

void open_settings(App& app) {
  app.states.updates.used.store(true);
  if (!app.shell.has_window("settings")) return;
  app.shell.show("settings");
  app.shell.focus("settings");
}

void install_core_commands(App& app) {
  // The table declares "programs" as an array of strings, so read_call has refused anything else
  // before this conversion.
  app.dispatcher.set_body("app_names", [](const Call& call) {
    return Answer::ok(app_names(call.arg("programs").get<std::vector<std::string>>()));
  });
  app.dispatcher.set_body("open_settings", [&app](const Call&) {
    open_settings(app);
    return Answer::ok();
  });
  install_settings_commands(app);
}

}  // namespace corvanth
