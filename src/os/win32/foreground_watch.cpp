// The foreground watch on Windows: a WinEvent hook for
// EVENT_SYSTEM_FOREGROUND alone, out of context and skipping this process,
// on the thread that runs the watch; its callbacks arrive while that thread
// waits in GetMessageW. stop() posts WM_QUIT to it.
//
// Windows has no cheap way to hear of one window's destruction from
// outside its process, so watch_destruction does nothing here: whoever
// keeps a window checks that it still exists and has the same process and
// thread before using it.
#include <windows.h>

#include <memory>
#include <mutex>

#include "os/foreground_watch.h"

namespace corvanth::os {

namespace {

// The events of the watch running on this thread; the hook's callback has
// no room for a pointer of its own.
thread_local const ForegroundWatch::Events* running_events = nullptr;

void CALLBACK on_foreground_event(HWINEVENTHOOK, DWORD, HWND window, LONG, LONG, DWORD, DWORD) {
  if (running_events && running_events->foreground) {
    running_events->foreground(reinterpret_cast<WindowHandle>(window));
  }
}

class Win32ForegroundWatch final : public ForegroundWatch {
 public:
  bool run(const Events& events) override {
    MSG message;
    // Makes this thread's message queue, so that a stop posted from now on lands.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    {
      std::lock_guard lock(lock_);
      if (stopped_) return false;
      thread_ = GetCurrentThreadId();
    }
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                         on_foreground_event, 0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    if (!hook) {
      std::lock_guard lock(lock_);
      thread_ = 0;
      return false;
    }
    running_events = &events;
    if (events.foreground) events.foreground(reinterpret_cast<WindowHandle>(GetForegroundWindow()));
    // The messages themselves are neither translated nor dispatched.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    }
    running_events = nullptr;
    UnhookWinEvent(hook);
    std::lock_guard lock(lock_);
    thread_ = 0;
    return true;
  }

  void stop() override {
    std::lock_guard lock(lock_);
    stopped_ = true;
    if (thread_ != 0) PostThreadMessageW(thread_, WM_QUIT, 0, 0);
  }

  void watch_destruction(WindowHandle) override {}

 private:
  std::mutex lock_;
  bool stopped_ = false;
  DWORD thread_ = 0;
};

}  // namespace

std::unique_ptr<ForegroundWatch> make_foreground_watch() { return std::make_unique<Win32ForegroundWatch>(); }

ForegroundWatch& system_foreground_watch() {
  // Never destroyed: its thread runs until the process ends.
  static ForegroundWatch* watch = make_foreground_watch().release();
  return *watch;
}

}  // namespace corvanth::os
