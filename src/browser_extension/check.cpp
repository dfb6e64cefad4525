/*
 * Runs the check for the browser extension on a thread of its own and keeps its result for the
 * rest of the program. A trigger passes the gate in start_extension_check; the thread then reads
 * the disk without holding a lock, stores the flags, and sends a note if they changed. The gate
 * and the thread share running and finished_at under lock, while emit_lock and closing order the
 * notes against the shutdown.
 */
#include "browser_extension/check.h"

#include <thread>
#include <vector>

#include "browser_extension/presence.h"
#include "dispatch/dispatcher.h"
#include "os/thread_name.h"

namespace corvanth::browser_extension {

namespace {

constexpr std::chrono::seconds kAfterFocus{5};
constexpr std::chrono::seconds kAfterSelection{180};

}  // namespace

ExtensionStatus current_status(ExtensionCheck& check) {
  std::lock_guard hold(check.lock);
  return check.status;
}

void start_extension_check(const std::shared_ptr<ExtensionCheck>& check, const CheckRoutes& routes, Trigger trigger) {
  {
    std::lock_guard hold(check->lock);
    if (check->running) return;
    // Start-up ignores the time limit, and so does a first check, which has no finish time to
    // measure from.
    if (check->finished_at && trigger != Trigger::Startup) {
      const auto limit = trigger == Trigger::SettingsFocus ? kAfterFocus : kAfterSelection;
      // Whole seconds: 4.9 s after a check blocks the focus trigger, 5.0 s does not.
      const auto passed =
          std::chrono::duration_cast<std::chrono::seconds>(routes.clock->now() - *check->finished_at);
      if (passed < limit) return;
    }
    // Set under the same hold as the test above, so two triggers at once cannot both start a
    // thread.
    check->running = true;
  }
  try {
    // The captured copies keep the state and the routes alive after the caller has returned.
    routes.start_thread([check, routes] { extension_check_main(check, routes); });
  } catch (...) {
    // The next trigger may try again.
    std::lock_guard hold(check->lock);
    check->running = false;
  }
}

void extension_check_main(const std::shared_ptr<ExtensionCheck>& check, const CheckRoutes& routes) {
  ExtensionStatus found;
  try {
    found = routes.status_from_disk();
  } catch (...) {
    found = {};  // a check that broke off says nothing is on
  }
  bool changed = false;
  {
    std::lock_guard hold(check->lock);
    changed = check->status.flags != found.flags;
    check->status = found;
    check->finished_at = routes.clock->now();
    check->running = false;
  }
  if (!changed) return;
  // Separate from lock, so the status can still be read during the emit. emit_note must not call
  // end_extension_events on this thread: the mutex is not recursive.
  std::lock_guard hold(check->emit_lock);
  if (check->closing) return;
  try {
    routes.emit_note();
  } catch (...) {
    // A failed emit is dropped.
  }
}

std::optional<std::string> coexist_note(const ExtensionStatus& status, std::string_view read_keys) {
  std::vector<std::string_view> names;
  for (auto [browser, name] : {std::pair{selection::BrowserFamily::Chrome, "Chrome"},
                               std::pair{selection::BrowserFamily::Edge, "Edge"},
                               std::pair{selection::BrowserFamily::Brave, "Brave"}}) {
    if (status.active(browser)) names.push_back(name);
  }
  if (names.empty()) return std::nullopt;
  std::string list(names.front());
  for (std::size_t i = 1; i < names.size(); ++i) {
    // Three names give "Chrome, Edge and Brave", two give "Chrome and Brave".
    list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return "In " + list + ", the Corvanth extension shows its own button, so the app's button stays away there. " +
         std::string(read_keys) + " still works.";
}

CheckRoutes system_check_routes(std::function<void()> emit_note) {
  CheckRoutes routes;
  routes.status_from_disk = [] { return extension_status(); };
  routes.emit_note = std::move(emit_note);
  routes.start_thread = [](std::function<void()> body) {
    std::thread([body = std::move(body)] {
      os::name_this_thread("corvanth-extension-check");
      body();
    }).detach();
  };
  routes.clock = &os::steady_clock();
  return routes;
}

void end_extension_events(ExtensionCheck& check) {
  // Waits for a note that is being sent, so none is under way once this returns.
  std::lock_guard hold(check.emit_lock);
  check.closing = true;
}

void install_extension_commands(Dispatcher& dispatcher, std::shared_ptr<ExtensionCheck> check,
                                std::function<std::string()> read_keys) {
  dispatcher.set_body("extension_note", [check, read_keys](const Call&) {
    // The status and the keys are both asked anew for each call.
    auto note = coexist_note(current_status(*check), read_keys());
    return note ? Answer::ok(*note) : Answer::ok();
  });
}

}  // namespace corvanth::browser_extension
