#pragma once
// Monotonic time and sleeping, behind an interface so that the bounded waits
// on other applications (polls with deadlines) can be tested without waiting.
#include <chrono>
#include <thread>

namespace corvanth::os {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep; plain C++, the same on every desktop.
class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

inline Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace corvanth::os
