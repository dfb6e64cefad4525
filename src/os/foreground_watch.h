#pragma once
// Follows the foreground window as other programs' windows come to the
// front, and tells when a window of interest is destroyed.
//
// run() blocks the calling thread, which the watch uses as its own (its own
// connection to the desktop, its own message queue) until stop().
#include <functional>
#include <memory>

#include "os/foreground.h"

namespace corvanth::os {

class ForegroundWatch {
 public:
  struct Events {
    // A window came to the front; once with the current foreground window
    // when the watch is set up, then at every change. Windows of this
    // process are left out where the desktop can (Windows); callers check
    // anyway.
    std::function<void(WindowHandle)> foreground;
    // The window last given to watch_destruction is gone.
    std::function<void(WindowHandle)> destroyed;
  };

  virtual ~ForegroundWatch() = default;

  // Watches on the calling thread until stop(), calling `events` there.
  // Answers false at once when the desktop refuses the watch (no display,
  // the hook was refused) or stop() came first; true after a stop. One run
  // at a time.
  virtual bool run(const Events& events) = 0;
  // Any thread: ends run() soon, or makes the next run() end at once.
  virtual void stop() = 0;
  // Any thread: report `window` through Events::destroyed once it is gone,
  // in place of the window given before (0 watches nothing). Where the
  // desktop cannot tell (Windows), this does nothing and callers rely on
  // checking the window's owner before they use it.
  virtual void watch_destruction(WindowHandle window) = 0;
};

// This desktop's watch for the program: lives for the whole run.
ForegroundWatch& system_foreground_watch();
// A watch of its own (the tests run and stop theirs).
std::unique_ptr<ForegroundWatch> make_foreground_watch();

}  // namespace corvanth::os
