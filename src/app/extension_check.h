#pragma once
// The browser-extension check wired to the application: its routes (the
// files on disk, the event to the settings window), its three triggers, the
// selection readers that know the extension's facts, and extension_note.
#include "browser_extension/check.h"

namespace corvanth {

class App;

void start_extension_check(App& app, browser_extension::Trigger trigger);
// Set-up: the readers every later read uses, then the start-up check.
void start_browser_extension(App& app);
void install_extension_command(App& app);

}  // namespace corvanth
