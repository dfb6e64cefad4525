#include "os/services.h"

namespace corvanth::os {

Services system_services() {
  // Global hotkeys on this desktop join with the live shortcuts; until then
  // there is no hotkey service to hand out.
  return {system_desktop(), system_clipboard(), system_keyboard(), steady_clock(), keyboard_layouts(),
          desktop_window_system(), system_monitors(), system_window_focus(), system_foreground_watch(), nullptr};
}

}  // namespace corvanth::os
