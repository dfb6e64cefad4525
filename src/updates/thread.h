#pragma once
// Where updates come from, decided once while the tray is built, and the
// update thread that checks the minimum version and runs the updater on its
// schedule: 10 s after start, then every 6 hours, or every 30 minutes while
// an update is required. Its clock is the desk's, so tests drive it.
#include <memory>

#include "updates/desk.h"

namespace corvanth {

// Stores the tray item, decides the source (the Store for a packaged program
// or one without manifest addresses; the download page for a copy that
// cannot update itself or has no usable key; else the updater), sets the
// first phase and starts the update thread.
void start_updates(const std::shared_ptr<const UpdateDesk>& desk, TrayItem item);

// The update thread's body; returns only when the program stops.
void update_loop(const UpdateDesk& desk, bool updater);

}  // namespace corvanth
