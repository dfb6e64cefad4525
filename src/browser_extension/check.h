#pragma once
// The process-wide answer of where the browser extension is on, found again
// on a thread of its own ("corvanth-extension-check") at start-up, when the
// settings window gains the focus (at most every 5 seconds) and after a
// selection (at most every 180 seconds); the settings window hears of every
// change ("extension-note") and words its line from it (extension_note).
//
// Threads: the lock is held only to copy or store the facts, never while
// files are read or an event is sent. At most one check runs; triggers that
// come meanwhile are dropped. The state is shared with the check thread, so
// it outlives whatever started it; once end_extension_events has run, no
// event leaves.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/clock.h"
#include "selection/readers.h"

namespace corvanth {

class Dispatcher;

namespace browser_extension {

using selection::ExtensionStatus;

enum class Trigger { Startup = 0, SettingsFocus = 1, Selection = 2 };

struct ExtensionCheck {
  std::mutex lock;
  ExtensionStatus status;
  std::optional<os::Clock::time_point> finished_at;
  bool running = false;

  // Held while an event is sent; `closing` stops later ones.
  std::mutex emit_lock;
  bool closing = false;
};

// What a check needs beyond its state. Tests hand in their own.
struct CheckRoutes {
  std::function<ExtensionStatus()> status_from_disk;
  // Sends "extension-note" to the settings window.
  std::function<void()> emit_note;
  // Runs the check's body on a new named thread; throws when none can start.
  std::function<void(std::function<void()>)> start_thread;
  os::Clock* clock = nullptr;
};

// A copy of the six flags, taken under the lock.
ExtensionStatus current_status(ExtensionCheck& check);

void start_extension_check(const std::shared_ptr<ExtensionCheck>& check, const CheckRoutes& routes, Trigger trigger);
void extension_check_main(const std::shared_ptr<ExtensionCheck>& check, const CheckRoutes& routes);

// The settings window's line, or none when the extension is on nowhere.
std::optional<std::string> coexist_note(const ExtensionStatus& status, std::string_view read_keys);

// The routes of the real program: the files on disk, a detached named thread.
CheckRoutes system_check_routes(std::function<void()> emit_note);

// After this no check sends its event (the shell is going).
void end_extension_events(ExtensionCheck& check);

// extension_note: the line for the status now and the read shortcut's keys.
void install_extension_commands(Dispatcher& dispatcher, std::shared_ptr<ExtensionCheck> check,
                                std::function<std::string()> read_keys);

}  // namespace browser_extension
}  // namespace corvanth
