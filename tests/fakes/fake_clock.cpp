/*
 * Moves time forward and runs scheduled actions on the way, each seeing its own due moment as now.
 */
#include "fakes/fake_clock.h"

namespace corvanth::os::fake {

void FakeClock::advance(std::chrono::steady_clock::duration duration) {
  const time_point end = now_ + duration;
  while (!due_.empty() && due_.begin()->first <= end) {
    // Taken out before it runs, so an action may schedule others.
    auto node = due_.extract(due_.begin());
    now_ = node.key();
    node.mapped()();
  }
  now_ = end;
}

void FakeClock::at(std::chrono::steady_clock::duration delay, std::function<void()> action) {
  due_.emplace(now_ + delay, std::move(action));
}

}  // namespace corvanth::os::fake
