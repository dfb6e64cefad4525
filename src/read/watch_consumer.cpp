/*
 * Turns each watcher event into one line of text for an optional log, and does nothing else with
 * it.
 */
#include "read/watch_consumer.h"

#include <nlohmann/json.hpp>

namespace corvanth {

std::string watch_event_line(const selection::WatchEvent& event) {
  using Kind = selection::WatchEvent::Kind;
  const auto point = [&] { return std::to_string(event.point.x) + " " + std::to_string(event.point.y); };
  switch (event.kind) {
    case Kind::Selected: {
      // An event without a selection is told as gesture=false with an empty text.
      const bool gesture = event.selection && event.selection->gesture;
      const std::string text = event.selection ? event.selection->text : std::string();
      // The JSON form escapes line breaks, so a selection of several lines still gives one log
      // line. The replace handler swaps bad UTF-8 for U+FFFD, where the default would throw.
      return std::string("selected gesture=") + (gesture ? "true" : "false") +
             " text=" + nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    case Kind::LeftPressed:
      return "left-pressed " + point();
    case Kind::OtherPressed:
      return "other-pressed " + point();
    case Kind::KeyPressed:
      return "key-pressed";
    case Kind::Scrolled:
      break;
  }
  return "scrolled";
}

selection::WatchConsumer watch_event_consumer(std::function<void(std::string_view line)> log) {
  return [log = std::move(log)](selection::WatchEvent event) {
    if (log) log(watch_event_line(event));
    // Dropped: nothing acts on a selection until the pill lands.
  };
}

}  // namespace corvanth
