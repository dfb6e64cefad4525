/*
 * Carries the selection watcher's events to the pill, the note and the player. The function
 * answered by watch_event_consumer writes the log line and queues the event on the caller's
 * thread. One ConsumerThread takes events off the front and passes them to route_watch_event, so a
 * slow route delays later events but not the caller. The two sides share the queue alone, under
 * lock_.
 */
#include "pill/watch_consumer.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace corvanth {

std::string watch_event_line(const selection::WatchEvent& event) {
  using Kind = selection::WatchEvent::Kind;
  const auto point = [&] { return std::to_string(event.point.x) + " " + std::to_string(event.point.y); };
  switch (event.kind) {
    case Kind::Selected: {
      const bool gesture = event.selection && event.selection->gesture;
      const std::string text = event.selection ? event.selection->text : std::string();
      // The JSON dump escapes line breaks, so the event stays on one line, and the replace handler
      // substitutes invalid UTF-8 where the default would throw.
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

void route_watch_event(const WatchRoutes& routes, selection::WatchEvent event) {
  using Kind = selection::WatchEvent::Kind;
  const Pill& pill = routes.after.pill;
  switch (event.kind) {
    case Kind::Selected:
      if (event.selection) show_pill_after_selection(routes.after, std::move(*event.selection));
      return;
    case Kind::LeftPressed:
      hide_pill_on_press(pill, event.point);
      if (routes.note_press) routes.note_press(event.point);
      if (routes.pressed_outside) routes.pressed_outside(event.point);
      // While the drag goes on: the show after it places with these.
      if (pill.learn_placement) pill.learn_placement(std::nullopt);
      return;
    case Kind::OtherPressed:
      if (routes.pressed_outside) routes.pressed_outside(event.point);
      return;
    case Kind::KeyPressed:
      hide_pill_on_key(pill, routes.keys_of_read_held);
      return;
    case Kind::Scrolled:
      hide_pill(pill, "the page scrolled", true);
      return;
  }
}

namespace {

class ConsumerThread {
 public:
  explicit ConsumerThread(WatchRoutes routes)
      : routes_(std::move(routes)), thread_([this](std::stop_token stop) { run(stop); }) {}

  void push(selection::WatchEvent event) {
    {
      std::lock_guard lock(lock_);
      // When the queue is full the newcomer is dropped and those already waiting keep their order.
      if (queue_.size() >= kWatchQueueLimit) return;
      queue_.push_back(std::move(event));
    }
    ready_.notify_one();
  }

 private:
  void run(std::stop_token stop) {
    for (;;) {
      selection::WatchEvent event;
      {
        std::unique_lock lock(lock_);
        // A stop request ends the wait, but the answer is still true while events remain, so the
        // queue is drained before the thread returns.
        if (!ready_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
        event = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs after the lock's scope has closed, so push can go on during a slow route.
      route_watch_event(routes_, std::move(event));
    }
  }

  WatchRoutes routes_;
  std::mutex lock_;
  std::condition_variable_any ready_;
  std::deque<selection::WatchEvent> queue_;
  // Being last it is also destroyed first: its destructor requests the stop and joins while the
  // queue, lock and routes still exist.
  std::jthread thread_;  // last: starts once the queue is in place
};

}  // namespace

selection::WatchConsumer watch_event_consumer(WatchRoutes routes, std::function<void(std::string_view line)> log) {
  // Shared, so copies of the answered function feed one queue and one thread.
  auto consumer = std::make_shared<ConsumerThread>(std::move(routes));
  return [consumer, log = std::move(log)](selection::WatchEvent event) {
    // Logged before queueing, so an event dropped by a full queue still has its line.
    if (log) log(watch_event_line(event));
    consumer->push(std::move(event));
  };
}

}  // namespace corvanth
