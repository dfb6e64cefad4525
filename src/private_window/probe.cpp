#include "private_window/probe.h"

#include <thread>

#include "window_info/probing.h"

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

bool check_window_private(os::WindowSystem& system, os::WindowHandle window) {
  const std::string app = system.window_process_name(window);
  const std::string title = system.window_title(window);
  const BrowserKind kind = browser_kind(app);
  if (kind == BrowserKind::NotBrowser) return true;
  if (has_private_title(title)) return false;
  const auto client = system.uia_client(kAutomationTimeout);
  return window_is_ordinary(app, title, app_user_model_id(system, window, kind, client.get()));
}

}  // namespace corvanth
