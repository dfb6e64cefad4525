#pragma once
// Where the selection watcher's events go: a finished selection may show the
// pill; a press, a key or a wheel turn makes the pill step aside, and a
// press outside the player's card tells the player page. In test mode each
// event is first told to `log` as one line.
//
// Threads: the watcher hands events over on its "corvanth-selection" thread
// and its settle worker; they are queued and acted on in that order on one
// thread of the consumer's own, so that a window question never holds up
// the watcher.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "pill/after_selection.h"
#include "selection/watcher.h"

namespace corvanth {

// "selected gesture=<true|false> text=<JSON string>", "left-pressed <x> <y>",
// "other-pressed <x> <y>", "key-pressed", "scrolled".
std::string watch_event_line(const selection::WatchEvent& event);

struct WatchRoutes {
  AfterSelection after;
  // The player's report_pressed_outside.
  std::function<void(os::Point at)> pressed_outside;
  // The note's press handling; empty while there is no note.
  std::function<void(os::Point at)> note_press;
  // Whether only keys of the read shortcut are held now (see hide_pill_on_key).
  std::function<bool()> keys_of_read_held;
};

// Acts on one event, in the order: selection → show_pill_after_selection;
// left press → the pill's, the note's and the player's press handling; other
// press → the player's; key → "a key was pressed"; wheel → "the page scrolled".
void route_watch_event(const WatchRoutes& routes, selection::WatchEvent event);

// Events waiting for the consumer thread at most; more are dropped.
inline constexpr std::size_t kWatchQueueLimit = 1024;

// The watcher's consumer: queues each event for the consumer thread, which
// it starts and which lives as long as the answered function.
selection::WatchConsumer watch_event_consumer(WatchRoutes routes, std::function<void(std::string_view line)> log = {});

}  // namespace corvanth
