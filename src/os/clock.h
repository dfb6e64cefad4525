#pragma once
// Monotonic time and sleeping, behind an interface so that the bounded waits
// on other applications (polls with deadlines) can be tested without waiting.
#include <chrono>

namespace corvanth::os {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep.
Clock& steady_clock();

}  // namespace corvanth::os
