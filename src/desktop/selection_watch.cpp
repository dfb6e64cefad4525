#include "desktop/selection_watch.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "activity/activity.h"
#include "app/app.h"
#include "app/pill.h"
#include "pill/watch_consumer.h"
#include "selection/copy_rules.h"
#include "selection/services.h"
#include "selection/watcher.h"

namespace corvanth {

namespace {

// The user's double-click time as GTK applications see it (from the
// desktop's XSETTINGS when a settings daemon runs), in milliseconds.
std::chrono::milliseconds gtk_double_click_time(std::chrono::milliseconds fallback) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return fallback;
  gint ms = 0;
  g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
  return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

// CORVANTH_TEST_WATCH_LOG: every watcher event, and the start of each of
// its reads, as a line on standard error.
void test_log(std::string_view line) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::fprintf(stderr, "CORVANTH_TEST_WATCH %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

// The watcher's start; its error text, as start_selection_watcher answers,
// also when the consumer's own thread cannot start.
std::optional<std::string> start_watch(App& app) {
  selection::WatcherParts parts;
  try {
    parts.consumer = watch_event_consumer(watch_routes(app), std::getenv("CORVANTH_TEST_WATCH_LOG") ? test_log : nullptr);
  } catch (const std::system_error& error) {
    return std::string(error.what());
  }
  parts.live_delay_ms = app.state.live_delay_ms;
  parts.double_click = gtk_double_click_time(app.services.input_hooks.double_click_time());
  const selection::SelectionServices services = selection::selection_services(app.services);
  const bool logged = std::getenv("CORVANTH_TEST_WATCH_LOG") != nullptr;
  parts.read = [services, logged](bool gesture, bool space_held) {
    // The moments the read starts and ends, on the monotonic clock
    // (bench/watcher.sh, bench/pill.mjs).
    const auto stamp = [](std::string_view what) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      test_log(std::string(what) + " " + std::to_string(std::chrono::duration<double, std::milli>(now).count()));
    };
    if (logged) stamp("read-start");
    auto read = selection::read_selection(services, gesture, false, space_held);
    if (logged) stamp("read-done");
    return read;
  };
  parts.forget_copy = selection::forget_repeated_copy;
  return selection::start_selection_watcher(app.services.input_hooks, std::move(parts));
}

}  // namespace

void start_selection_watch(App& app) {
  if (auto error = start_watch(app)) {
    emit_activity(app.shell, false, "", "Corvanth can't see selections here: " + *error);
  } else if (std::getenv("CORVANTH_TEST_WATCH_LOG")) {
    test_log("watching");
  }
}

}  // namespace corvanth
