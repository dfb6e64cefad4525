#pragma once
// The desktop's assistive-technology switch, as the test sets it: whether
// it is on, whether the bus answers, and every change asked of it.
#include <atomic>
#include <mutex>
#include <vector>

#include "os/assistive_tech.h"

namespace corvanth::os::fake {

class FakeAssistiveBus final : public AssistiveBus {
 public:
  std::optional<bool> is_enabled(std::chrono::milliseconds) override {
    std::lock_guard hold(lock);
    if (!answers) return std::nullopt;
    return enabled;
  }
  bool set_enabled(bool on, std::chrono::milliseconds) override {
    std::lock_guard hold(lock);
    changes.push_back(on);
    if (!answers) return false;
    enabled = on;
    return true;
  }

  std::mutex lock;
  bool enabled = false;
  bool answers = true;
  std::vector<bool> changes;
};

}  // namespace corvanth::os::fake
