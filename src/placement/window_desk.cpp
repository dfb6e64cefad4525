#include "placement/window_desk.h"

namespace corvanth {

WindowDesk window_desk(Shell& shell, os::Services& services) {
  return {shell, services.monitors, services.window_focus, services.keyboard, services.clock, front_app(), {}};
}

}  // namespace corvanth
