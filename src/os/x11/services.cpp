#include "os/services.h"

namespace corvanth::os {

namespace {

// X11 has no classic edit controls.
NoEditControls no_edit_controls;
// Until the AT-SPI reader is in, the quiet read finds no focused element.
NoAccessibilityTree no_accessibility;

}  // namespace

Services system_services() {
  return {system_desktop(), system_clipboard(), system_keyboard(), steady_clock(), keyboard_layouts(),
          desktop_window_system(), system_monitors(), system_window_focus(), system_foreground_watch(),
          system_hotkeys(), no_accessibility, no_edit_controls, system_input_hooks(), system_target_windows(),
          system_http(), system_credential_store(), system_crypto(), system_loopback()};
}

}  // namespace corvanth::os
