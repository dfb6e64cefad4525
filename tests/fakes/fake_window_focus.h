#pragma once
// The desktop's windows for the focus hand-back, as the test sets them:
// each window's root, owner, class and state, and what is in front. Every
// request to bring a window forward is recorded; the test decides which are
// refused and whether a taken one moves the foreground.
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os/window_focus.h"

namespace corvanth::os::fake {

struct FakeWindow {
  WindowHandle root = 0;  // 0: the window is its own root
  std::optional<WindowOwner> owner;
  std::string class_name = "Notepad";
  bool desktop_surface = false;
  WindowState state{true, true, false};
};

class FakeWindowFocus final : public WindowFocus {
 public:
  static constexpr std::uint32_t kOwnProcess = 4242;

  WindowHandle foreground_window() override { return foreground; }
  WindowHandle root_window(WindowHandle window) override {
    auto it = windows.find(window);
    if (it == windows.end()) return 0;
    return it->second.root != 0 ? it->second.root : window;
  }
  std::optional<WindowOwner> owner(WindowHandle window) override {
    auto it = windows.find(window);
    if (it == windows.end()) return std::nullopt;
    return it->second.owner;
  }
  std::uint32_t own_process() override { return kOwnProcess; }
  std::string class_name(WindowHandle window) override {
    auto it = windows.find(window);
    return it == windows.end() ? std::string() : it->second.class_name;
  }
  bool is_desktop_surface(WindowHandle window) override {
    auto it = windows.find(window);
    return it != windows.end() && it->second.desktop_surface;
  }
  WindowState state(WindowHandle window) override {
    auto it = windows.find(window);
    return it == windows.end() ? WindowState{} : it->second.state;
  }
  bool set_foreground(WindowHandle window) override {
    requests.push_back(window);
    if (on_set_foreground) on_set_foreground(window);
    const bool taken = answers.empty() ? true : answers.front();
    if (!answers.empty()) answers.pop_front();
    if (taken && moves_foreground) foreground = window;
    return taken;
  }

  // Adds a window of another process (or of ours, with kOwnProcess).
  FakeWindow& add(WindowHandle window, std::uint32_t process, std::string class_name = "Notepad") {
    FakeWindow& entry = windows[window];
    entry.owner = WindowOwner{process, process + 1};
    entry.class_name = std::move(class_name);
    return entry;
  }

  std::map<WindowHandle, FakeWindow> windows;
  WindowHandle foreground = 0;
  std::vector<WindowHandle> requests;
  std::deque<bool> answers;  // of the next requests; taken when empty
  bool moves_foreground = true;
  std::function<void(WindowHandle)> on_set_foreground;
};

}  // namespace corvanth::os::fake
