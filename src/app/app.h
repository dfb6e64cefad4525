#pragma once
// The application handle: the shell, the command dispatch, the worker pool for
// task commands and the managed states that live for the whole run.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/commands.h"
#include "app/managed_states.h"
#include "app/settings.h"
#include "shell/shell.h"
#include "support/worker_pool.h"

namespace corvanth {

// The core's shared state. Each field has a lock of its own, except the live
// delay, which is a single atomic value.
struct AppState {
  // The selection delay the selection watcher reads before each wait; shared
  // so that the watcher's thread can keep it. apply_settings stores into it.
  std::shared_ptr<std::atomic<std::uint64_t>> live_delay_ms = std::make_shared<std::atomic<std::uint64_t>>(300);

  // The current record; readers copy it under the lock and keep no reference.
  std::mutex settings_lock;
  Settings settings;

  // Per program, how many pills in a row were dismissed without use.
  std::mutex skip_counts_lock;
  std::map<std::string, std::uint32_t> skip_counts;

  // The path of settings.json; the lock also serialises every write of the file.
  std::mutex path_lock;
  std::filesystem::path settings_path;

  std::mutex first_launch_lock;
  bool first_launch = false;  // no readable settings.json was found at start, and nothing applied since

  // Whether the reason "paused" was already logged for the current pause.
  std::mutex paused_said_lock;
  bool paused_said = false;

  // SLOT, empty until the tray's pause item lands: makes the tray's pause item
  // and tooltip follow `paused`. Set once at set-up, before any apply.
  std::function<void(bool paused)> show_paused_state;
};

class App {
 public:
  explicit App(Shell& shell);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell;
  WorkerPool tasks;  // task commands and blocking work; never the GTK main thread
  Dispatcher dispatcher;
  ManagedStates states;
  std::unique_ptr<AppState> state;  // added by set-up, which knows the data folder
};

}  // namespace corvanth
