#pragma once
// The application window to hand the foreground back to, and the counter of
// focus requests.
//
// The watcher thread "corvanth-front-app" follows the foreground as other
// programs' windows come to the front and remembers the last real
// application window (note_foreground); give_focus_back (focus/hand_back.h)
// brings it forward again when one of the program's windows goes away.
//
// Threads: note_foreground runs on the watcher thread and on whatever thread
// brings a window of ours forward; the remembered window and the open
// hand-back are copied under a lock held for nothing else. focus_generation changes only by atomic
// increments.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "parallel/later_thread.h"
#include "os/foreground_watch.h"
#include "os/window_focus.h"

namespace corvanth {

// False for the classes of the Windows shell's own surfaces (the desktop,
// the taskbar, menus, tooltips, the task switcher, Start and search, the
// notification-area overflow, the input-language switcher) and for the empty
// name of a class that cannot be read; true for every other name. Names are
// compared exactly, letter case included.
bool is_app_window_class(std::string_view class_name);

// A remembered window with the owner it had when it was noted: a handle the
// desktop has given to a new window since is not the same window.
struct AppWindow {
  os::WindowHandle window = 0;
  std::optional<os::WindowOwner> owner;
  bool operator==(const AppWindow&) const = default;
};

class FrontApp {
 public:
  // `focus_generation`: focus_window and return_focus add one (so does the
  // player when it leaves its bubble); a hand-back still retrying stops as
  // soon as it differs from the number it started with.
  std::atomic<std::uint64_t> focus_generation{0};

  // The remembered application window; nothing at first and after it was
  // destroyed.
  std::optional<AppWindow> remembered() const;
  // Remembering an application window forgets the windows of ours that came
  // to the front before it.
  void remember(const AppWindow& window);
  // Windows of this program that came to the front since the application
  // window did, the latest last (at most kOwnFronts): a hand-back from one
  // of them goes to the latest other one still shown, a window the person
  // brought forward meanwhile, rather than to the application.
  static constexpr std::size_t kOwnFronts = 8;
  std::vector<os::WindowHandle> own_fronts() const;
  void note_own_front(os::WindowHandle window);
  // Forgets the remembered window when it is `window`.
  void forget(os::WindowHandle window);
  // From now on every remembered window is watched for its destruction.
  void watch_with(os::ForegroundWatch& watch);

  // The hand-back numbered `request` (focus_generation's value) from
  // `own_window` begins: until the foreground lands on a shown window other
  // than that one, the watcher looks at each change (note_hand_back_front).
  void begin_hand_back(std::uint64_t request, os::WindowHandle own_window);
  struct OpenHandBack {
    std::uint64_t request = 0;
    os::WindowHandle own_window = 0;
  };
  // The latest hand-back while the foreground has not landed since it began.
  std::optional<OpenHandBack> open_hand_back() const;
  // The foreground landed on a shown window after hand-back `request` began.
  void hand_back_landed(std::uint64_t request);
  bool landed_since(std::uint64_t request) const;

 private:
  mutable std::mutex lock_;
  AppWindow remembered_;
  std::vector<os::WindowHandle> own_fronts_;
  os::ForegroundWatch* watch_ = nullptr;
  OpenHandBack hand_back_;
  bool hand_back_landed_ = false;
};

// The program's own, for the whole run.
FrontApp& front_app();

// Remembers the top-level window of `window` as the application window when
// it belongs to another process and is a real application window (its class
// is no shell surface's); otherwise keeps the one remembered before. A window
// of this process is noted as one of ours that came to the front.
void note_foreground(FrontApp& front, os::WindowFocus& windows, os::WindowHandle window);

// The watcher's body: notes the foreground window at the start and at every
// change (and tells an open hand-back where it went), and forgets the remembered window once it is destroyed, until the
// watch stops (for the program: never). Ends at once when the desktop
// refuses the watch; the program then never remembers an application window.
void front_app_thread(FrontApp& front, os::WindowFocus& windows, os::ForegroundWatch& watch);

// Starts the thread "corvanth-front-app" running front_app_thread with
// `start` and returns at once; when the thread's group is stopped, the watch
// is stopped and the thread ends. A thread that cannot start is ignored.
void start_front_app_watch(FrontApp& front, os::WindowFocus& windows, os::ForegroundWatch& watch,
                           const ThreadStarter& start);

}  // namespace corvanth
