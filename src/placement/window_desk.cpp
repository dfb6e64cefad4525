/*
 * Binds the shell, the desktop services and the shared front_app() state into one WindowDesk.
 */
#include "placement/window_desk.h"

namespace corvanth {

WindowDesk window_desk(Shell& shell, os::Services& services, ThreadStarter start_thread) {
  return {shell,          services.monitors, services.window_focus, services.keyboard,
          services.clock, front_app(),       std::move(start_thread)};
}

}  // namespace corvanth
