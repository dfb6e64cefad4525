#include "private_window/probe.h"

#include "window_info/probing.h"

#include <memory>
#include <string>

namespace corvanth {

// A private verdict never stands on a title that changed between two looks
// (look_at_browser_window). One that never settles stays private.
bool check_window_private(os::WindowSystem& system, os::WindowHandle window) {
  const BrowserKind kind = browser_kind(system.window_process_name(window));
  if (kind == BrowserKind::NotBrowser) return true;
  std::string title = system.window_title(window);
  if (has_private_title(title)) return false;
  const std::unique_ptr<os::AutomationClient> client = system.uia_client(kAutomationTimeout);
  const BrowserLook look = look_at_browser_window(system, window, kind, std::move(title), client.get());
  return window_is_ordinary(kind, look.title, look.probe);
}

}  // namespace corvanth
