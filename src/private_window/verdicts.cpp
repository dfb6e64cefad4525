/*
 * A selection's verdict is either settled from the program's name or left to a job that asks the
 * browser window. A snip takes two chained jobs: one fetches the window list, and the other waits
 * for that list's cell, probes the browsers under the box and judges the result. Both kinds of
 * verdict come back as the same cell type, so wait_verdict reads them alike.
 */
#include "private_window/verdicts.h"

#include <utility>

#include "parallel/later_thread.h"
#include "private_window/box.h"
#include "private_window/probe.h"
#include "window_info/probing.h"

namespace corvanth {

PrivateVerdict decided_verdict(bool is_private) { return Deferred<bool>::ready(is_private); }

PrivateVerdict start_private_verdict(std::shared_ptr<os::WindowSystem> system, std::string_view app,
                                     bool allow_check, os::WindowHandle window, const ListedApps& listed) {
  // This test comes first because a listed program that is not a browser would otherwise get false
  // from the next one.
  if (is_listed_app(app, listed)) return decided_verdict(true);
  if (browser_kind(app) == BrowserKind::NotBrowser) return decided_verdict(false);
  if (allow_check) return later_private_window(std::move(system), window);
  return decided_verdict(true);
}

bool private_window_job(os::WindowSystem& system, os::WindowHandle window) {
  // The check answers true for an ordinary window, while a verdict is true for a private one.
  return !check_window_private(system, window);
}

std::vector<WindowEntry> window_list_job(os::WindowSystem& system) { return system.top_level_windows(); }

bool private_windows_job(os::WindowSystem& system, PendingWindowList list, const ScreenRect& box,
                         const ListedApps& listed, std::chrono::milliseconds wait) {
  auto windows = wait_window_list(list, wait);
  list.reset();  // the snip may drop its own share meanwhile; this one is no longer needed
  if (!windows) return true;
  const std::vector<ProbeItem> items = box_probe_jobs(*windows, box, listed);
  // The verdict below reads each entry's probe, so the probing has to come before it.
  probe_windows_parallel(system, *windows, items);
  return box_has_private_window(*windows, box, listed);
}

PrivateVerdict later_private_window(std::shared_ptr<os::WindowSystem> system, os::WindowHandle window) {
  return later<bool>([system = std::move(system), window] { return private_window_job(*system, window); });
}

PendingWindowList later_window_list(std::shared_ptr<os::WindowSystem> system) {
  return later<std::vector<WindowEntry>>([system = std::move(system)] { return window_list_job(*system); });
}

PrivateVerdict later_private_windows(std::shared_ptr<os::WindowSystem> system, PendingWindowList list,
                                     ScreenRect box, ListedApps listed) {
  if (!list) return decided_verdict(true);
  // The job can outlast the call, so it owns its box and names and shares the system; mutable lets
  // it move its list share out.
  return later<bool>([system = std::move(system), list = std::move(list), box, listed = std::move(listed)]() mutable {
    return private_windows_job(*system, std::move(list), box, listed);
  });
}

VerdictAnswer wait_verdict(const PrivateVerdict& verdict, std::chrono::milliseconds limit) {
  if (!verdict) return VerdictAnswer::Pending;
  const auto answer = verdict->wait_for(limit);
  // An empty optional means no answer, whereas one holding false is a real No, so presence is
  // tested before the value.
  if (!answer) return VerdictAnswer::Pending;
  return *answer ? VerdictAnswer::Yes : VerdictAnswer::No;
}

std::optional<std::vector<WindowEntry>> wait_window_list(const PendingWindowList& list,
                                                         std::chrono::milliseconds limit) {
  if (!list) return std::nullopt;
  return list->wait_for(limit);
}

void finish_verdict(Finisher<bool> handle, bool is_private) { handle.finish(is_private); }

void finish_window_list(Finisher<std::vector<WindowEntry>> handle, std::vector<WindowEntry> list) {
  handle.finish(std::move(list));
}

}  // namespace corvanth
