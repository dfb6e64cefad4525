#include "desktop/startup.h"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/app.h"
#include "app/app_context.h"
#include "app/identity.h"
#include "app/open_settings.h"
#include "app/shortcuts.h"
#include "desktop/setup.h"
#include "desktop/version.h"
#include "errors/panic_hook.h"
#include "errors/report_store.h"
#include "errors/web_process_watch.h"
#include "os/assistive_tech.h"
#include "os/services.h"
#include "os/single_instance.h"
#include "os/system.h"
#include "os/thread_name.h"
#include "selection/watcher.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/tray.h"
#include "snip/freeze.h"

namespace corvanth {

namespace {

[[noreturn]] void fatal(const std::string& message, int code) {
  std::fprintf(stderr, "CORVANTH_ERROR %s\n", message.c_str());
  std::exit(code);
}

// The context is built on a thread with a large stack, as the page table can be big.
AppContext build_context_on_big_stack() {
  struct Job {
    AppContext context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->context = build_app_context(pages::kPageFiles, pages::kPageFileCount);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return job.context;
}

}  // namespace

int run(bool hand_over_only) {
  // 1. The crash hook comes first; the environment is settled before any
  // thread exists.
  install_panic_hook();
  GtkShell::prepare_environment();
  // 2. The web-view engine is linked in on Linux; on Windows this is the runtime check.
  if (!os::ensure_webview2()) return 0;

  // 3. Plugins. The single-instance guard acts before anything is built: a
  // second start hands itself to the running instance and ends with code 0.
  auto guard = os::acquire_single_instance(kIdentifier, os::current_working_folder());
  if (std::holds_alternative<os::SingleInstance::HandedOver>(guard)) {
    std::printf("Corvanth is already running; its settings window is in front.\n");
    return 0;
  }
  if (auto* failed = std::get_if<os::SingleInstance::Failed>(&guard)) fatal("Corvanth failed to start: " + failed->reason, 101);
  if (hand_over_only) return kNoneRunning;
  std::unique_ptr<os::SingleInstance> instance = std::move(std::get<std::unique_ptr<os::SingleInstance>>(guard));

  if (!gtk_init_check(nullptr, nullptr)) fatal("Corvanth failed to start: no display to show windows on", 101);
  g_set_application_name(std::string(kProductName).c_str());
  g_set_prgname("corvanth");

  // The URL opener is the shell's own; the pages' HTTP client and the updater
  // join with the modules that use them. The error-watch plugin: every
  // window's web-process failure becomes a report.
  GtkShell shell;
  watch_web_processes(shell);
  os::Services services = os::system_services();
  // 4. The managed states live in App and are made with it.
  App app(shell, services);
  app.version = running_version();
  // An installed update starts in place of this process: the guard goes
  // first, so the new version finds none held.
  app.restart = [&instance, &services] {
    instance.reset();
    std::fprintf(stderr, "CORVANTH_UPDATE %s\n", services.self_update.restart().c_str());
  };
  shell.set_message_handler([&app](Message message) { app.dispatcher.handle(std::move(message)); });
  // Ctrl+C in the terminal and SIGTERM end the program the way the tray's Quit does.
  for (int signal : {SIGINT, SIGTERM})
    g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          static_cast<Shell*>(data)->quit();
          return G_SOURCE_CONTINUE;
        },
        static_cast<Shell*>(&shell));

  // The running instance hears of later starts on the guard's own thread and
  // shows its settings window on the main thread. g_idle_add always queues:
  // g_main_context_invoke would run it on the guard's thread while the main
  // loop is not yet running.
  instance->listen([&app](std::string) {
    g_idle_add(
        +[](gpointer data) -> gboolean {
          open_settings(*static_cast<App*>(data));
          return G_SOURCE_REMOVE;
        },
        &app);
  });

  // 5. The "freeze" scheme.
  shell.register_freeze_scheme([&app](const std::string& path) {
    FreezeAnswer answer = serve_freeze(app.states.snip, path);
    return FreezeReply{answer.status, std::move(answer.mime), std::move(answer.head), std::move(answer.tail)};
  });
  // 6. The hotkey service with its press handler; the shortcuts are registered at set-up.
  install_shortcut_press(app);
  // 7. The command dispatch.
  install_commands(app);
  // 8. The application context, which the shell serves the pages by.
  AppContext context = build_context_on_big_stack();
  context.version = app.version;
  shell.use_context(context);
  // 9. Build the application (set-up), then run the event loop until Quit.
  // A set-up that fails is recorded as a crash: a panic, which ends the program.
  if (auto error = setup(app)) panic("Corvanth failed to start: " + *error);
  // Browsers and office suites build their accessibility trees for an
  // assistive technology; the switch waits on the session bus, so not here.
  if (auto local = os::local_data_folder()) {
    try {
      std::thread([marker = *local / std::string(kIdentifier) / "assistive-tech-on"] {
        os::name_this_thread("corvanth-a11y-on");
        os::system_assistive_switch().turn_on(marker);
      }).detach();
    } catch (const std::system_error&) {
      // Without the switch the quiet reads still serve every program already on the bus.
    }
  }
  // The line says where the way out is: the tray only when something shows it.
  look_for_tray_host([](bool found) {
    if (found)
      std::printf("Corvanth is running: its settings window is open and its icon is in the tray. Quit from the "
                  "tray menu, or press Ctrl+C here.\n");
    else
      std::printf("Corvanth is running: its settings window is open; no tray host found: use the settings window, "
                  "Ctrl+C to quit.\n");
    std::fflush(stdout);
  });
  shell.run();
  // A read waiting on a stalled application would hold every join below.
  services.accessibility.end_reads();
  // No press may reach the application once it is gone.
  services.hotkeys.on_event(nullptr);
  end_report_events();  // a late report from another thread must not reach a shell that is going
  browser_extension::end_extension_events(*app.states.extension_check);
  os::system_assistive_switch().restore(std::chrono::milliseconds(400));
  // Every thread the program started ends here, before the shell and the
  // services go: the watcher and its consumer first (they feed the rest),
  // then whatever waits (sign-in, requests, timers) is stopped and joined.
  // Left running on purpose, each with its reason at its start: the input
  // hooks' thread, the accessibility bus's connection attempt and the
  // private-window checks (bounded, holding shares of what they use).
  selection::stop_selection_watcher();
  app.stop();
  return 0;
}

}  // namespace corvanth
