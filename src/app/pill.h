#pragma once
// The pill wired to the application: its state, windows, placement and
// pointer, the player it opens, and the routes of the watcher's events.
#include "pill/pill.h"
#include "pill/watch_consumer.h"

namespace corvanth {

class App;

Pill pill_parts(App& app);
WatchRoutes watch_routes(App& app);

}  // namespace corvanth
