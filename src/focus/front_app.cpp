#include "focus/front_app.h"

#include <array>
#include <thread>

#include "focus/hand_back.h"
#include "os/thread_name.h"
#include "parallel/thread_group.h"

namespace corvanth {

bool is_app_window_class(std::string_view class_name) {
  static constexpr std::array<std::string_view, 15> shell_classes = {
      "",                                     // a window whose class cannot be read
      "#32768",                               // a menu
      "Progman",                              // the desktop
      "WorkerW",                              // the desktop's wallpaper worker
      "Shell_TrayWnd",                        // the taskbar
      "Shell_SecondaryTrayWnd",               // the taskbar on another monitor
      "TaskSwitcherWnd",                      // the Alt+Tab switcher
      "MultitaskingViewFrame",                // the task view
      "ForegroundStaging",                    // the shell's foreground staging window
      "tooltips_class32",                     // a tooltip
      "NotifyIconOverflowWindow",             // the notification-area overflow
      "TopLevelWindowForOverflowXamlIsland",  // the same on newer shells
      "Windows.UI.Core.CoreWindow",           // Start, search and other shell surfaces
      "XamlExplorerHostIslandWindow",         // a shell surface hosted by the explorer
      "Shell_InputSwitchTopLevelWindow",      // the input-language switcher
  };
  for (std::string_view shell : shell_classes) {
    if (class_name == shell) return false;
  }
  return true;
}

std::optional<AppWindow> FrontApp::remembered() const {
  std::lock_guard lock(lock_);
  if (remembered_.window == 0) return std::nullopt;
  return remembered_;
}

void FrontApp::remember(const AppWindow& window) {
  std::lock_guard lock(lock_);
  remembered_ = window;
  own_fronts_.clear();
  // Under the lock, so that the watched window is always the remembered one.
  if (watch_) watch_->watch_destruction(window.window);
}

std::vector<os::WindowHandle> FrontApp::own_fronts() const {
  std::lock_guard lock(lock_);
  return own_fronts_;
}

void FrontApp::note_own_front(os::WindowHandle window) {
  if (window == 0) return;
  std::lock_guard lock(lock_);
  std::erase(own_fronts_, window);
  if (own_fronts_.size() == kOwnFronts) own_fronts_.erase(own_fronts_.begin());
  own_fronts_.push_back(window);
}

void FrontApp::forget(os::WindowHandle window) {
  std::lock_guard lock(lock_);
  if (window == 0 || remembered_.window != window) return;
  remembered_ = {};
  if (watch_) watch_->watch_destruction(0);
}

void FrontApp::watch_with(os::ForegroundWatch& watch) {
  std::lock_guard lock(lock_);
  watch_ = &watch;
  if (remembered_.window != 0) watch_->watch_destruction(remembered_.window);
}

void FrontApp::begin_hand_back(std::uint64_t request, os::WindowHandle own_window) {
  std::lock_guard lock(lock_);
  hand_back_ = {request, own_window};
  hand_back_landed_ = false;
}

std::optional<FrontApp::OpenHandBack> FrontApp::open_hand_back() const {
  std::lock_guard lock(lock_);
  if (hand_back_.request == 0 || hand_back_landed_) return std::nullopt;
  return hand_back_;
}

void FrontApp::hand_back_landed(std::uint64_t request) {
  std::lock_guard lock(lock_);
  if (hand_back_.request == request) hand_back_landed_ = true;
}

bool FrontApp::landed_since(std::uint64_t request) const {
  std::lock_guard lock(lock_);
  return hand_back_.request == request && hand_back_landed_;
}

FrontApp& front_app() {
  static FrontApp front;
  return front;
}

void note_foreground(FrontApp& front, os::WindowFocus& windows, os::WindowHandle window) {
  if (window == 0) return;
  os::WindowHandle root = windows.root_window(window);
  if (root == 0) root = window;
  const auto owner = windows.owner(root);
  if (owner && owner->process == windows.own_process()) {
    front.note_own_front(root);
    return;
  }
  if (!is_app_window_class(windows.class_name(root)) || windows.is_desktop_surface(root)) return;
  front.remember({root, owner});
}

void front_app_thread(FrontApp& front, os::WindowFocus& windows, os::ForegroundWatch& watch) {
  front.watch_with(watch);
  watch.run({
      .foreground =
          [&](os::WindowHandle window) {
            note_foreground(front, windows, window);
            note_hand_back_front(front, windows, window);
          },
      .destroyed = [&](os::WindowHandle window) { front.forget(window); },
  });
}

void start_front_app_watch(FrontApp& front, os::WindowFocus& windows, os::ForegroundWatch& watch,
                           const ThreadStarter& start) {
  try {
    start([&front, &windows, &watch] {
      os::name_this_thread("corvanth-front-app");
      // The program's end stops the watch, which ends run().
      std::stop_callback stop(this_thread_stop_token(), [&watch] { watch.stop(); });
      front_app_thread(front, windows, watch);
    });
  } catch (const std::system_error&) {
    // Without the watcher the program never remembers an application window.
  }
}

}  // namespace corvanth
