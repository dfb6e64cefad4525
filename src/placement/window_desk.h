#pragma once
// What the placement and focus helpers act through: the shell (the program's
// windows by label), the desktop's monitors, windows and keyboard, a clock
// for the hand-back's retries, and the process's focus state. Every part
// lives for the whole run.
#include "focus/front_app.h"
#include "os/clock.h"
#include "os/input.h"
#include "os/monitors.h"
#include "os/services.h"
#include "os/window_focus.h"
#include "parallel/later_thread.h"
#include "shell/shell.h"

namespace corvanth {

struct WindowDesk {
  Shell& shell;
  os::Monitors& monitors;
  os::WindowFocus& windows;
  os::Keyboard& keyboard;
  os::Clock& clock;
  FrontApp& front_app;
  // Where return_focus runs its retries; empty: a detached thread of no name.
  ThreadStarter start_thread;
};

// The program's desk: the shell, the desktop's services and front_app(),
// with the hand-back's retries started by `start_thread`.
WindowDesk window_desk(Shell& shell, os::Services& services, ThreadStarter start_thread = {});

}  // namespace corvanth
