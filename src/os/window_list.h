#pragma once
// The desktop's top-level windows and the slow facts that browsers expose
// about their windows. One implementation per desktop (x11, win32) plus a
// fake for tests; the rules that use them live in window_info/ and
// private_window/.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/foreground.h"
#include "window_info/window_entry.h"

namespace corvanth::os {

// The accessibility connection that one thread prepares for itself (UI
// Automation on Windows, an X connection of its own on Linux). Never shared
// between threads; released with the object.
class AutomationClient {
 public:
  virtual ~AutomationClient() = default;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Every top-level window, topmost first. A hidden, minimised or cloaked
  // window is an empty entry that keeps its handle.
  virtual std::vector<WindowEntry> top_level_windows() = 0;

  // A window's program name and title; empty when unreadable.
  virtual std::string window_process_name(WindowHandle window) = 0;
  virtual std::string window_title(WindowHandle window) = 0;

  // Prepares accessibility on the calling thread, with the given time-out for
  // each call it makes; nothing when that cannot be done.
  virtual std::unique_ptr<AutomationClient> uia_client(std::chrono::milliseconds timeout) = 0;

  // The name of a Chromium-family window's root view; absent when anything
  // fails or there is none.
  virtual std::optional<std::string> root_view_name(AutomationClient& client, WindowHandle window) = 0;

  // The application identity the window declares (the app user model id of
  // its property store); absent when it cannot be read. May be empty.
  virtual std::optional<std::string> window_app_id(WindowHandle window) = 0;

  // Whether the focused element inside this window is a password field;
  // nothing when that cannot be told.
  virtual std::optional<bool> focus_is_password(AutomationClient& client, WindowHandle window) = 0;
};

// This desktop's implementation; lives for the whole run.
std::shared_ptr<WindowSystem> desktop_window_system();

}  // namespace corvanth::os
