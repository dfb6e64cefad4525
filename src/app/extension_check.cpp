/*
 * Binds the browser-extension check to one App: its shared check state, the event sent to the
 * settings window, and the selection readers that consult that state. The routes and the readers
 * are function-local statics, so the App of the first call is the one they refer to for the rest
 * of the process.
 */
#include "app/extension_check.h"

#include "app/app.h"
#include "browser_extension/readers.h"
#include "live_shortcuts/live_shortcuts.h"
#include "selection/services.h"

namespace corvanth {

namespace {

const browser_extension::CheckRoutes& routes(App& app) {
  // The lambda holds a reference to the shell, so the shell must outlive every use of these
  // routes.
  static const browser_extension::CheckRoutes made =
      browser_extension::system_check_routes([&shell = app.shell] { shell.emit_to("settings", "extension-note", "null"); });
  return made;
}

}  // namespace

void start_extension_check(App& app, browser_extension::Trigger trigger) {
  browser_extension::start_extension_check(app.states.extension_check, routes(app), trigger);
}

void start_browser_extension(App& app) {
  static browser_extension::ExtensionReaders readers(selection::quiet_readers(app.services), app.states.extension_check,
                                                     app.services.accessibility, app.services.windows);
  selection::set_selection_readers(readers);
  start_extension_check(app, browser_extension::Trigger::Startup);
}

void install_extension_command(App& app) {
  // The shortcut text is looked up whenever the callback runs, not fixed at installation.
  browser_extension::install_extension_commands(app.dispatcher, app.states.extension_check,
                                                [&state = app.state] { return shortcut_text(state, Purpose::Read); });
}

}  // namespace corvanth
