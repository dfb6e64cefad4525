/*
 * Builds the Services value by calling one accessor per system facility, so callers get them all
 * together.
 */
#include "os/services.h"

namespace corvanth::os {

// The values are matched by position, so their order must follow the one Services expects.
Services system_services() {
  return {system_desktop(), system_clipboard(), system_keyboard(), steady_clock(), keyboard_layouts(),
          desktop_window_system(), system_monitors(), system_window_focus(), system_foreground_watch(),
          system_hotkeys(), system_accessibility(), system_edit_controls(), system_input_hooks(),
          system_target_windows(), system_http(), system_credential_store(), system_crypto(), system_loopback(),
          system_screen_pictures(), system_signatures(), system_self_update()};
}

}  // namespace corvanth::os
