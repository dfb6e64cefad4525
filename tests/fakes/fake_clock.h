#pragma once
// A clock for tests: time moves only when someone sleeps (or the test
// advances it), and things scheduled for a moment happen when time reaches it.
#include <chrono>
#include <functional>
#include <map>

#include "os/clock.h"

namespace corvanth::os::fake {

class FakeClock final : public Clock {
 public:
  time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override { advance(duration); }

  // Moves time on, running every scheduled action that falls due, in order.
  void advance(std::chrono::steady_clock::duration duration);
  // Runs `action` once time reaches now + delay.
  void at(std::chrono::steady_clock::duration delay, std::function<void()> action);
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - time_point{});
  }

 private:
  time_point now_{};
  std::multimap<time_point, std::function<void()>> due_;
};

}  // namespace corvanth::os::fake
