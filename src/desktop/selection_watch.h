#pragma once
// Set-up's start of the selection watcher: GTK's double-click time, read
// here on the main thread, the reads through the selection module, and the
// events to their consumer. A watcher that cannot start is told in the
// activity feed and the program goes on without it.
namespace corvanth {

class App;

// Main thread, once.
void start_selection_watch(App& app);

}  // namespace corvanth
