#pragma once
// The application: the shell, the platform services, the command dispatch,
// the worker pool for task commands, the managed states and AppState, which
// all live for the whole run. app/ only assembles: every module owns its
// records, state and command bodies and is handed what it needs by reference.
#include <functional>
#include <memory>
#include <string_view>

#include "app/identity.h"
#include "app/managed_states.h"
#include "dispatch/dispatcher.h"
#include "os/services.h"
#include "parallel/later_thread.h"
#include "parallel/worker_pool.h"
#include "settings/app_state.h"
#include "shell/shell.h"
#include "updates/desk.h"

namespace corvanth {

class App {
 public:
  App(Shell& shell, os::Services& services);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell;
  os::Services& services;
  WorkerPool tasks;  // task commands and blocking work; never the GTK main thread
  Dispatcher dispatcher;
  ManagedStates states;
  AppState state;  // filled by set-up, which knows the data folder, before any command runs
  // Reads (and the paused announcement) run here one after another, in
  // press order, on a thread that lives for the run: its X connection and
  // atom cache are made once, not again for every read.
  WorkerPool reads;
  // Starts a read on `reads`; tests run it in place.
  ThreadStarter start_thread;
  // The running program's version (the build's own, or a test build's).
  std::string_view version = kVersion;
  // Ends this process and starts the program again (the desktop program
  // sets it); returns only when that failed.
  std::function<void()> restart;
  // Starts an unnamed, detached thread: the update thread and the update
  // tasks. Tests that build the tray give one that starts nothing.
  ThreadStarter start_detached;
  // What the update code works with, made by install_commands.
  std::shared_ptr<const UpdateDesk> update_desk;
};

// Installs every module's command bodies into the dispatcher.
void install_commands(App& app);

}  // namespace corvanth
