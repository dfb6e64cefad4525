#pragma once
// The platform services, handed to the core as one bundle of references.
// The desktop program fills it from its backend (x11 or win32); unit tests
// fill it from the fakes in tests/fakes. Every service lives for the whole run.
#include <memory>

#include "os/accessibility.h"
#include "os/clipboard.h"
#include "os/clock.h"
#include "os/edit_controls.h"
#include "os/credential_store.h"
#include "os/crypto.h"
#include "os/foreground.h"
#include "os/foreground_watch.h"
#include "os/hotkeys.h"
#include "os/http.h"
#include "os/input.h"
#include "os/input_hooks.h"
#include "os/keyboard_layout.h"
#include "os/loopback.h"
#include "os/monitors.h"
#include "os/pictures.h"
#include "os/self_update.h"
#include "os/signatures.h"
#include "os/target_window.h"
#include "os/window_focus.h"
#include "os/window_list.h"

namespace corvanth::os {

struct Services {
  Desktop& desktop;
  Clipboard& clipboard;
  Keyboard& keyboard;
  Clock& clock;
  KeyboardLayouts& keyboard_layouts;
  std::shared_ptr<WindowSystem> windows;  // shared: later threads may outlive a caller
  Monitors& monitors;
  WindowFocus& window_focus;
  ForegroundWatch& foreground_watch;
  Hotkeys& hotkeys;
  AccessibilityTree& accessibility;
  EditControls& edit_controls;
  InputHooks& input_hooks;
  TargetWindows& target_windows;
  // Sign-in and the account.
  Http& http;
  CredentialStore& credential_store;
  Crypto& crypto;
  Loopback& loopback;
  // Pictures of the screen and of windows (the snip, Ask).
  ScreenPictures& pictures;
  // Updates: checking their signatures, and putting them in force.
  Signatures& signatures;
  SelfUpdate& self_update;
};

// This desktop's services; each backend defines it.
Services system_services();

}  // namespace corvanth::os
