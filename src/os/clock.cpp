/*
 * Backs the clock interface with the standard monotonic clock; one shared instance is built on the
 * first call, thread-safely.
 */
#include "os/clock.h"

#include <thread>

namespace corvanth::os {

namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace corvanth::os
