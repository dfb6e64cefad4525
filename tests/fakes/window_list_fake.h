#pragma once
// An in-memory desktop of windows for tests: a set window list, per-window
// names and browser facts, and a gate that holds every call until a test
// opens it (to see what readers get while a check is still running).
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/window_list.h"

namespace corvanth::os {

class FakeWindowSystem : public WindowSystem {
 public:
  struct Window {
    std::string app;
    std::string title;
    std::optional<std::string> root_name;
    std::optional<std::string> app_id;
    std::optional<bool> password;
    int root_view_misses = 0;  // the first lookups find no root view yet
    bool throws = false;       // every probe of this window throws
    bool closed = false;       // the window no longer exists
    // A window that retitles itself: after each read of its title, the
    // next of these is its title.
    std::vector<std::string> later_titles;
  };

  std::vector<WindowEntry> top_level_windows() override;
  bool window_exists(WindowHandle window) override;
  std::string window_process_name(WindowHandle window) override;
  std::string window_title(WindowHandle window) override;
  std::unique_ptr<AutomationClient> uia_client(std::chrono::milliseconds timeout) override;
  std::optional<std::string> root_view_name(AutomationClient& client, WindowHandle window) override;
  std::optional<std::string> window_app_id(WindowHandle window) override;
  std::optional<bool> focus_is_password(AutomationClient& client, WindowHandle window, SecretField secret_field) override;

  // Set up before the calls begin.
  void set_list(std::vector<WindowEntry> list);
  void set_window(WindowHandle handle, Window window);
  void set_automation(bool available);
  // Every later call waits until the future is ready.
  void hold_until(std::shared_future<void> gate);

  int clients_made() const { return clients_made_; }
  int root_view_lookups() const { return root_view_lookups_; }

 private:
  Window window(WindowHandle handle);
  void wait_gate();

  std::mutex lock_;
  std::vector<WindowEntry> list_;
  std::map<WindowHandle, Window> windows_;
  bool automation_ = true;
  std::shared_future<void> gate_;
  std::atomic<int> clients_made_{0};
  std::atomic<int> root_view_lookups_{0};
};

}  // namespace corvanth::os
