#pragma once
// The application handle: the shell, the command dispatch, the worker pool for
// task commands and the managed states that live for the whole run.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/commands.h"
#include "app/managed_states.h"
#include "shell/shell.h"
#include "support/worker_pool.h"

namespace corvanth {

// The core's shared state. Each field has a lock of its own.
struct AppState {
  // The path of settings.json; the lock also serialises every write of the file.
  std::mutex path_lock;
  std::filesystem::path settings_path;

  std::mutex first_launch_lock;
  bool first_launch = false;  // no readable settings.json was found at start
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
