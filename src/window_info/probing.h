#pragma once
// Probing many windows at once: each slow probe (a browser window's root
// view or app user model id, the focused element's password flag) may wait
// up to the accessibility time-out on a browser that does not answer, so up
// to 8 windows are asked at the same time and the answers are written back
// into their entries.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "os/window_list.h"
#include "window_info/browser_kind.h"
#include "window_info/window_entry.h"

namespace corvanth {

inline constexpr std::size_t kProbeWorkers = 8;
// Each accessibility call may take this long before it gives up.
inline constexpr std::chrono::milliseconds kAutomationTimeout{800};

// The caller's request for one entry of the window list.
enum class ProbeKind : std::uint8_t {
  Browser = 0,   // learn the browser facts of the window (WindowProbe)
  Password = 1,  // is the focused element of the window a password field
};
struct ProbeItem {
  ProbeKind kind = ProbeKind::Browser;
  std::size_t index = 0;
  bool operator==(const ProbeItem&) const = default;
};

// What one worker runs.
enum class JobKind : std::uint8_t { Probe = 0, Password = 1, Nothing = 2 };
struct ProbeJob {
  JobKind kind = JobKind::Nothing;
  BrowserKind browser = BrowserKind::NotBrowser;
  os::WindowHandle window = 0;
  bool operator==(const ProbeJob&) const = default;
};
// A browser window's title and the browser's facts about it, taken
// together: the rules compare the facts with this title, never with one
// read earlier (a page may have retitled itself since).
struct BrowserLook {
  std::string title;
  WindowProbe probe;
  bool operator==(const BrowserLook&) const = default;
};

// Nothing (a Nothing job), the browser's look at the window (Probe) or the
// password flag.
using JobAnswer = std::variant<std::monostate, BrowserLook, bool>;

// One job per item, in item order. A browser item of a window that is not a
// browser, or whose index lies outside the list, needs nothing.
std::vector<ProbeJob> private_probe_jobs(std::span<const ProbeItem> items, std::span<const WindowEntry> list);

// Runs the items' jobs on kProbeWorkers threads and writes each answer into
// its entry: a browser item's title and facts as look_at_browser_window
// found them together. Throws when a worker could not start or a probe
// broke off; the list is then left as it was.
void probe_windows_parallel(os::WindowSystem& system, std::vector<WindowEntry>& list,
                            std::span<const ProbeItem> items);

// Asks one browser window for its fact: a Chromium-family window for its root
// view's name (a second try after 150 ms when the view is not there yet;
// nothing without a client), a Firefox-family window for its app user model
// id. The other fact stays absent. May wait on the browser: background
// threads only.
WindowProbe app_user_model_id(os::WindowSystem& system, os::WindowHandle window, BrowserKind kind,
                              os::AutomationClient* client);

// Looks at a browser window starting from `title`, a reading of its title
// taken just before: its facts (app_user_model_id), then its title again.
// A page that retitles itself at each key (a chat's or a mailbox's count of
// unread messages) may be renamed in one before the other (Chromium's title
// follows its frame's name by a quarter of a second), so while the two do
// not make an ordinary window and the title changed between the looks, or
// the browser's name for the window disagrees with it without saying
// private, the window is looked at again (every 50 ms, ten looks at most).
// Answers the last title with the facts taken after it, or a private title
// with none: such a title ends the looks at once. May wait on the browser:
// background threads only.
BrowserLook look_at_browser_window(os::WindowSystem& system, os::WindowHandle window, BrowserKind kind,
                                   std::string title, os::AutomationClient* client);

// Whether the focused element inside `window` is a password field; true also
// when that cannot be told. Prepares accessibility on the calling thread.
bool uia_probe_window(os::WindowSystem& system, os::WindowHandle window);

}  // namespace corvanth
