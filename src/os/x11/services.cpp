#include "os/services.h"
#include "os/primary_selection.h"
#include "os/x11/accessibility_atspi.h"

namespace corvanth::os {

namespace {

// X11 has no classic edit controls.
NoEditControls no_edit_controls;

}  // namespace

Services system_services() {
  // PRIMARY's freshness needs the owner changes from the start of the run.
  system_primary_selection();
  // So are the accessibility bus's focus changes, for the quiet reads.
  x11::atspi_tree().watch_focus();
  return {system_desktop(), system_clipboard(), system_keyboard(), steady_clock(), keyboard_layouts(),
          desktop_window_system(), system_monitors(), system_window_focus(), system_foreground_watch(),
          system_hotkeys(), x11::atspi_tree(), no_edit_controls, system_window_texts(), system_input_hooks(), system_target_windows(),
          system_http(), system_credential_store(), system_crypto(), system_loopback(), system_sound_settings(),
          system_screen_pictures(), system_signatures(), system_self_update()};
}

}  // namespace corvanth::os
