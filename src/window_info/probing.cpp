#include "window_info/probing.h"

#include <thread>

#include "parallel/run_parallel.h"
#include "private_window/rules.h"

namespace corvanth {

namespace {

// A browser window that was just opened may not have built its root view yet.
constexpr std::chrono::milliseconds kRootViewRetry{150};

// How often and how many times a browser window whose title and facts do
// not agree is looked at again.
constexpr std::chrono::milliseconds kLookAgain{50};
constexpr int kLooks = 10;

// The browser's name for the window says nothing of privacy and is not
// blank: a disagreement with the title is one look older than the other.
bool names_the_window(const WindowProbe& probe) {
  return probe.root_name && !has_private_title(*probe.root_name) && !normalize_title(*probe.root_name).empty();
}

}  // namespace

BrowserLook look_at_browser_window(os::WindowSystem& system, os::WindowHandle window, BrowserKind kind,
                                   std::string title, os::AutomationClient* client) {
  WindowProbe probe;
  for (int look = 1;; ++look) {
    if (has_private_title(title)) return {std::move(title), {}};
    probe = app_user_model_id(system, window, kind, client);
    if (window_is_ordinary(kind, title, probe)) break;
    std::string after = system.window_title(window);
    const bool changed = after != title;
    if (look >= kLooks || (!changed && !names_the_window(probe))) break;
    if (!changed) std::this_thread::sleep_for(kLookAgain);
    title = std::move(after);
  }
  return {std::move(title), std::move(probe)};
}

WindowProbe app_user_model_id(os::WindowSystem& system, os::WindowHandle window, BrowserKind kind,
                              os::AutomationClient* client) {
  WindowProbe probe;
  if (kind == BrowserKind::Chromium) {
    if (!client) return probe;
    probe.root_name = system.root_view_name(*client, window);
    if (!probe.root_name) {
      std::this_thread::sleep_for(kRootViewRetry);
      probe.root_name = system.root_view_name(*client, window);
    }
  } else if (kind == BrowserKind::Firefox) {
    probe.aumid = system.window_app_id(window);
    if (probe.aumid && probe.aumid->empty()) probe.aumid.reset();
  }
  return probe;
}

std::vector<ProbeJob> private_probe_jobs(std::span<const ProbeItem> items, std::span<const WindowEntry> list) {
  std::vector<ProbeJob> jobs;
  jobs.reserve(items.size());
  for (const ProbeItem& item : items) {
    ProbeJob job;
    if (item.index < list.size()) {
      const WindowEntry& entry = list[item.index];
      if (item.kind == ProbeKind::Password) {
        // The entry's own window: asking the desktop's focused element would
        // give every entry the same answer, whichever window it belongs to.
        job = {JobKind::Password, BrowserKind::NotBrowser, entry.window};
      } else if (const BrowserKind kind = browser_kind(entry.app); kind != BrowserKind::NotBrowser) {
        job = {JobKind::Probe, kind, entry.window};
      }
    }
    jobs.push_back(job);
  }
  return jobs;
}

void probe_windows_parallel(os::WindowSystem& system, std::vector<WindowEntry>& list,
                            std::span<const ProbeItem> items) {
  const std::vector<ProbeJob> jobs = private_probe_jobs(items, list);
  const std::vector<JobAnswer> answers = run_parallel<JobAnswer>(
      std::span<const ProbeJob>(jobs), kProbeWorkers,
      // A worker without accessibility still runs its jobs: browser probes
      // then learn only what needs no client.
      [&system] { return system.uia_client(kAutomationTimeout); },
      [&system](std::unique_ptr<os::AutomationClient>& client, const ProbeJob& job) -> JobAnswer {
        switch (job.kind) {
          case JobKind::Probe:
            // The title again, as the facts are read now: the list's may
            // be older than the page's.
            return look_at_browser_window(system, job.window, job.browser, system.window_title(job.window),
                                          client.get());
          case JobKind::Password:
            return uia_probe_window(system, job.window);
          case JobKind::Nothing:
            break;
        }
        return std::monostate{};
      });

  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].index >= list.size()) continue;
    WindowEntry& entry = list[items[i].index];
    if (items[i].kind == ProbeKind::Browser) {
      if (const auto* look = std::get_if<BrowserLook>(&answers[i])) {
        entry.title = look->title;
        entry.probe = look->probe;
      }
    } else if (const auto* password = std::get_if<bool>(&answers[i])) {
      entry.focus_is_password = *password;
    }
  }
}

bool uia_probe_window(os::WindowSystem& system, os::WindowHandle window) {
  const auto client = system.uia_client(kAutomationTimeout);
  if (!client) return true;
  return system.focus_is_password(*client, window, field_holds_secret).value_or(true);
}

}  // namespace corvanth
