#include "private_window/probe.h"

#include "window_info/probing.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace corvanth {

namespace {

// A browser's own name for its window (its frame's, its root view's) and
// the window's title are two looks at the title, taken apart: a page that
// retitles itself at each key (a chat's or a mailbox's count of unread
// messages) may have one renamed before the other (Chromium's title follows
// its frame's name by a quarter of a second). While they disagree and
// neither says private, they are looked at again, this often, this many
// times at most.
constexpr std::chrono::milliseconds kLookAgain{50};
constexpr int kLooks = 10;

// The browser's name for the window says nothing of privacy and is not
// blank: a disagreement with the title is one look older than the other.
bool names_the_window(const WindowProbe& probe) {
  return probe.root_name && !has_private_title(*probe.root_name) && !normalize_title(*probe.root_name).empty();
}

}  // namespace

// A private verdict never stands on a title that changed between two looks:
// the title is read again after the browser's facts, and while it changed,
// or the browser's name for the window disagrees with it, the window is
// looked at again (half a second at most). One that never settles stays
// private.
bool check_window_private(os::WindowSystem& system, os::WindowHandle window) {
  const std::string app = system.window_process_name(window);
  const BrowserKind kind = browser_kind(app);
  if (kind == BrowserKind::NotBrowser) return true;
  std::string title = system.window_title(window);
  std::unique_ptr<os::AutomationClient> client;
  for (int look = 1;; ++look) {
    if (has_private_title(title)) return false;
    if (!client) client = system.uia_client(kAutomationTimeout);
    const WindowProbe probe = app_user_model_id(system, window, kind, client.get());
    if (window_is_ordinary(app, title, probe)) return true;
    std::string after = system.window_title(window);
    const bool changed = after != title;
    if (look >= kLooks || (!changed && !names_the_window(probe))) return false;
    if (!changed) std::this_thread::sleep_for(kLookAgain);
    title = std::move(after);
  }
}

}  // namespace corvanth
