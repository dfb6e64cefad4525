#pragma once
// The selection watcher: hears raw input from the input hooks, turns it
// into gestures, and after each left release waits the live delay and reads
// the selection when no newer release came meanwhile. Everything goes to one
// consumer as WatchEvent values.
//
// Threads:
//  - the hook thread ("corvanth-input-hooks", os/input_hooks.h) only hands
//    events over: one lock and a push onto a bounded queue, never a wait;
//  - "corvanth-selection" is the only reader of that queue and the only
//    writer of the gesture state and release_generation; it blocks on
//    nothing but the queue, so a long read never delays the next event;
//  - one settle worker ("corvanth-settle") holds the newest release's job:
//    a newer release replaces a waiting job, so a quick series of releases
//    leads to one read, by the last; reads run one at a time under the read
//    lock (selection/read_lock.h), shared with the read shortcut.
// The consumer is called on "corvanth-selection" and on the settle worker.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "os/input_hooks.h"
#include "selection/clipboard_snapshot.h"
#include "selection/gestures.h"
#include "selection/selection.h"

namespace corvanth::selection {

struct WatchEvent {
  // The numbers are part of the record.
  enum class Kind : std::uint8_t {
    Selected = 0,      // a settle read found a selection (maybe empty: a plain click)
    LeftPressed = 1,   // point
    OtherPressed = 2,  // point
    KeyPressed = 3,
    Scrolled = 4,
  };
  Kind kind = Kind::KeyPressed;
  os::Point point;
  std::optional<Selection> selection;  // Selected only
};

// Where the events go. Called from two threads (see above); must not block long.
using WatchConsumer = std::function<void(WatchEvent)>;

// read_selection (gesture, explicit false, space_held).
using WatchRead = std::function<std::variant<Selection, CaptureProblem>(bool gesture, bool space_held)>;

struct WatcherParts {
  WatchConsumer consumer;
  // The selection delay, stored by apply_settings; loaded at each release.
  std::shared_ptr<std::atomic<std::uint64_t>> live_delay_ms;
  // Read once at start: a change takes effect at the next start of the program.
  std::chrono::milliseconds double_click{500};
  WatchRead read;
  // forget_repeated_copy, for each plain click.
  std::function<void()> forget_copy;
  // Starts one of the watcher's threads; throws (std::system_error) when it
  // cannot. Empty: a std::jthread.
  std::function<std::jthread(std::function<void(std::stop_token)>)> start_thread;
};

// Raw events waiting for the selection thread at most; more are dropped.
inline constexpr std::size_t kRawQueueLimit = 4096;

class SelectionWatcher {
 public:
  // Starts "corvanth-selection" and the settle worker; throws what
  // parts.start_thread throws when one cannot start (none is left running).
  explicit SelectionWatcher(WatcherParts parts);
  // Stops both threads; a read under way finishes first.
  ~SelectionWatcher();
  SelectionWatcher(const SelectionWatcher&) = delete;
  SelectionWatcher& operator=(const SelectionWatcher&) = delete;

  // The hook side: queues one event and returns at once.
  void send_input_event(const os::RawInput& input);

  std::uint64_t release_generation() const { return release_generation_.load(); }

 private:
  struct SettleJob {
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point due;
    bool gesture = false;
    bool space_held = false;
  };

  void selection_thread_main(std::stop_token stop);
  // Waits out the newest release's delay; a newer release restarts the wait.
  void settle_worker_main(std::stop_token stop);
  // The read of one release that no newer release followed.
  void settle_and_read(const SettleJob& job);
  void on_raw(const os::RawInput& input);
  void send(WatchEvent event);

  WatcherParts parts_;
  GestureState gestures_;
  std::atomic<std::uint64_t> release_generation_{0};

  std::mutex raw_lock_;
  std::condition_variable_any raw_ready_;
  std::deque<os::RawInput> raw_;

  std::mutex settle_lock_;
  std::condition_variable_any settle_ready_;
  std::optional<SettleJob> pending_;

  // Last: they start once everything above is in place.
  std::jthread settle_thread_;
  std::jthread selection_thread_;
};

// The program's one watcher: makes it and starts the input hooks that feed
// it. Answers "Already watching." on any later call, the error's text when
// a thread of the watcher cannot start (the hooks are then not started),
// and the hooks' own failure text when they cannot be installed (later hook
// events are then dropped). The watcher lives until stop_selection_watcher.
std::optional<std::string> start_selection_watcher(os::InputHooks& hooks, WatcherParts parts);
// At the program's end: the watcher stops and its threads (and its
// consumer's) are joined; later hook events are dropped. The hooks' own
// thread runs on (see os/input_hooks.h).
void stop_selection_watcher();

// What the hooks call: hands one event to the program's watcher; dropped
// while there is none.
void send_input_event(const os::RawInput& input);

}  // namespace corvanth::selection
