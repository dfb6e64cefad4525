/*
 * Answers window queries from a list and a table of windows that a test fills in. The probes of
 * one window go through window(), which waits at the gate, then copies the entry under the lock or
 * throws if the entry says so. Titles and root view names also change the stored entry after that
 * copy, so repeated reads can differ.
 */
#include "fakes/window_list_fake.h"

#include <stdexcept>

namespace corvanth::os {

namespace {
class FakeClient : public AutomationClient {};
}  // namespace

void FakeWindowSystem::set_list(std::vector<WindowEntry> list) {
  std::lock_guard lock(lock_);
  list_ = std::move(list);
}

void FakeWindowSystem::set_window(WindowHandle handle, Window window) {
  std::lock_guard lock(lock_);
  windows_[handle] = std::move(window);
}

void FakeWindowSystem::set_automation(bool available) {
  std::lock_guard lock(lock_);
  automation_ = available;
}

void FakeWindowSystem::hold_until(std::shared_future<void> gate) {
  std::lock_guard lock(lock_);
  gate_ = std::move(gate);
}

// The future is copied under the lock but waited on after its release, so a held call does not
// block the setters.
void FakeWindowSystem::wait_gate() {
  std::shared_future<void> gate;
  {
    std::lock_guard lock(lock_);
    gate = gate_;
  }
  // With no gate set the future has no shared state, and waiting on it would be undefined.
  if (gate.valid()) gate.wait();
}

FakeWindowSystem::Window FakeWindowSystem::window(WindowHandle handle) {
  wait_gate();
  std::lock_guard lock(lock_);
  const auto found = windows_.find(handle);
  if (found == windows_.end()) return {};
  if (found->second.throws) throw std::runtime_error("the window's probe broke off");
  return found->second;
}

std::vector<WindowEntry> FakeWindowSystem::top_level_windows() {
  wait_gate();
  std::lock_guard lock(lock_);
  return list_;
}

bool FakeWindowSystem::window_exists(WindowHandle handle) {
  std::lock_guard lock(lock_);
  const auto found = windows_.find(handle);
  // A handle that was never set counts as existing; only an entry marked closed does not.
  return found == windows_.end() || !found->second.closed;
}

std::string FakeWindowSystem::window_process_name(WindowHandle handle) { return window(handle).app; }

std::string FakeWindowSystem::window_title(WindowHandle handle) {
  const std::string title = window(handle).title;
  // Taken only after window() has returned, since the mutex is not recursive. Title "A" with later
  // titles "B", "C" reads A, B, C, C.
  std::lock_guard lock(lock_);
  if (auto it = windows_.find(handle); it != windows_.end() && !it->second.later_titles.empty()) {
    it->second.title = it->second.later_titles.front();
    it->second.later_titles.erase(it->second.later_titles.begin());
  }
  return title;
}

std::unique_ptr<AutomationClient> FakeWindowSystem::uia_client(std::chrono::milliseconds) {
  std::lock_guard lock(lock_);
  if (!automation_) return nullptr;
  ++clients_made_;
  return std::make_unique<FakeClient>();
}

std::optional<std::string> FakeWindowSystem::root_view_name(AutomationClient&, WindowHandle handle) {
  const Window found = window(handle);
  // Counts misses too, but not a lookup whose probe threw above.
  ++root_view_lookups_;
  std::lock_guard lock(lock_);
  // With 2 misses set, two lookups find nothing and the third gives the name.
  if (auto it = windows_.find(handle); it != windows_.end() && it->second.root_view_misses > 0) {
    --it->second.root_view_misses;
    return std::nullopt;
  }
  return found.root_name;
}

std::optional<std::string> FakeWindowSystem::window_app_id(WindowHandle handle) { return window(handle).app_id; }

std::optional<bool> FakeWindowSystem::focus_is_password(AutomationClient&, WindowHandle handle, SecretField) {
  return window(handle).password;
}

}  // namespace corvanth::os
