#pragma once
// A foreground watch for tests: run() reports the foreground window the
// test set and then waits for stop(); the test plays foreground changes and
// destructions, which reach the events on the test's own thread while the
// run waits.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "os/foreground_watch.h"

namespace corvanth::os::fake {

class FakeForegroundWatch final : public ForegroundWatch {
 public:
  bool run(const Events& events) override {
    {
      std::lock_guard lock(lock_);
      if (refuse || stopped_) return false;
    }
    if (events.foreground) events.foreground(initial);
    std::unique_lock lock(lock_);
    events_ = &events;
    changed_.notify_all();
    changed_.wait(lock, [this] { return stopped_; });
    events_ = nullptr;
    return true;
  }
  void stop() override {
    std::lock_guard lock(lock_);
    stopped_ = true;
    changed_.notify_all();
  }
  void watch_destruction(WindowHandle window) override {
    std::lock_guard lock(lock_);
    watched = window;
    watched_history.push_back(window);
  }

  // Bounded wait until run() is waiting for changes.
  bool wait_running(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [this] { return events_ != nullptr; });
  }
  void bring_forward(WindowHandle window) {
    const Events* events = current();
    if (events && events->foreground) events->foreground(window);
  }
  // Destroys `window`: the events hear of it only when it is the one watched.
  void destroy(WindowHandle window) {
    const Events* events = current();
    {
      std::lock_guard lock(lock_);
      if (window != watched) return;
      watched = 0;
    }
    if (events && events->destroyed) events->destroyed(window);
  }
  WindowHandle watched_window() {
    std::lock_guard lock(lock_);
    return watched;
  }

  WindowHandle initial = 0;  // the foreground window when the run starts
  bool refuse = false;       // the desktop refuses the watch
  std::vector<WindowHandle> watched_history;

 private:
  const Events* current() {
    std::lock_guard lock(lock_);
    return events_;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  const Events* events_ = nullptr;
  bool stopped_ = false;
  WindowHandle watched = 0;
};

}  // namespace corvanth::os::fake
