#include "window_info/probing.h"

#include <thread>

#include "parallel/run_parallel.h"
#include "private_window/rules.h"

namespace corvanth {

namespace {

// A browser window that was just opened may not have built its root view yet.
constexpr std::chrono::milliseconds kRootViewRetry{150};

}  // namespace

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
            return app_user_model_id(system, job.window, job.browser, client.get());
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
      if (const auto* probe = std::get_if<WindowProbe>(&answers[i])) entry.probe = *probe;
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
