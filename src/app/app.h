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
#include "os/http.h"
#include "os/services.h"
#include "parallel/later_thread.h"
#include "parallel/thread_group.h"
#include "parallel/worker_pool.h"
#include "settings/app_state.h"
#include "shell/shell.h"
#include "updates/desk.h"

namespace corvanth {

class PageFetch;

class App {
 public:
  App(Shell& shell, os::Services& services);
  ~App();  // stop()
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Ends everything the program started, once its event loop is over: what
  // waits is told to stop (the sign-in's loopback wait, requests in flight,
  // timers), queued jobs are dropped, and every thread is joined. Each wait
  // is bounded or woken by the stop, so this takes well under a second.
  // Again, it does nothing.
  void stop();

  Shell& shell;
  os::Services& services;
  // Threads that wait for the network, a timer or another program (sign-in,
  // the start-up restore, the revocation after sign-out, the note's timer,
  // the pill's watch, the focus hand-back's retries, the front-app watcher):
  // each its own, none on a worker that a user's action needs.
  ThreadGroup waits;
  // Starts a thread of `waits`; tests count or run it in place.
  ThreadStarter start_wait;
  // What every request of the program goes through: it ends when the program does.
  os::StoppingHttp http;
  WorkerPool tasks;    // task commands and blocking work; never the GTK main thread
  WorkerPool network;  // task commands that wait for the network (api_access, the account reads)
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
  // Starts the update thread and the update tasks, as threads of `waits`
  // (their sleeps end on the stop). Tests that build the tray give one that
  // starts nothing.
  ThreadStarter start_detached;
  // What the update code works with, made by install_commands.
  std::shared_ptr<const UpdateDesk> update_desk;
  // The player window's HTTP client, made by install_commands.
  std::shared_ptr<PageFetch> page_fetch;

 private:
  bool stopped_ = false;
};

// Installs every module's command bodies into the dispatcher.
void install_commands(App& app);

}  // namespace corvanth
