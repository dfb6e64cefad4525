#include "private_window/probe.h"

#include "window_info/probing.h"

namespace corvanth {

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
