#pragma once
// Where the selection watcher's events go. SEAM: the pill is what acts on
// them (showing itself after a selection, stepping aside on a press, a key
// or a wheel turn); until it lands, watch_event_consumer drops every event.
// In test mode each event is first told to `log` as one line.
//
// Threads: the consumer is called on the watcher's "corvanth-selection"
// thread and on its settle worker; it returns at once.
#include <functional>
#include <string>
#include <string_view>

#include "selection/watcher.h"

namespace corvanth {

// "selected gesture=<true|false> text=<JSON string>", "left-pressed <x> <y>",
// "other-pressed <x> <y>", "key-pressed", "scrolled".
std::string watch_event_line(const selection::WatchEvent& event);

selection::WatchConsumer watch_event_consumer(std::function<void(std::string_view line)> log = {});

}  // namespace corvanth
