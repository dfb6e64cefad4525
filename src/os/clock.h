#pragma once
// Monotonic time and sleeping, behind an interface so that the bounded waits
// on other applications (polls with deadlines) can be tested without waiting.
#include <chrono>
#include <thread>

#include "parallel/thread_group.h"

namespace corvanth::os {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep; plain C++, the same on every desktop.
// On a thread of a ThreadGroup the sleep ends early when the group stops, so
// a long wait (the update thread's hours) never holds up the program's end.
class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { sleep_unless_stopped(duration); }
};

inline Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace corvanth::os
