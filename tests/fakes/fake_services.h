/*
 * Builds the fakes as members and passes them to one Services value, so a test scripts a member
 * and the code under test meets it through services. Members are initialised in the order they are
 * declared, which is why clock stands before the clipboard and accessibility fakes that take it,
 * and services comes last.
 */
#pragma once
// Every platform service as a fake, bundled into one os::Services, for tests
// that assemble the whole App or read through selection_services. A test
// scripts the member it needs (desktop, clipboard, http, …).
#include <memory>

#include "fakes/fake_accessibility.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_edit_controls.h"
#include "fakes/fake_foreground_watch.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/fake_input_hooks.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_pictures.h"
#include "fakes/fake_sign_in_services.h"
#include "fakes/fake_target_windows.h"
#include "fakes/fake_window_focus.h"
#include "fakes/keyboard_layout.h"
#include "fakes/fake_self_update.h"
#include "fakes/window_list_fake.h"
#include "os/signatures.h"
#include "os/services.h"

namespace corvanth::os::fake {

struct FakeServices {
  FakeClock clock;
  FakeDesktop desktop;
  FakeClipboard clipboard{clock};
  FakeKeyboard keyboard;
  FakeKeyboardLayouts layouts{{}};
  FakeHotkeys hotkeys;
  FakeMonitors monitors;
  FakeWindowFocus window_focus;
  FakeForegroundWatch foreground_watch;
  FakeAccessibilityTree accessibility{clock};
  FakeEditControls edit_controls;
  FakeInputHooks input_hooks;
  FakeTargetWindows target_windows;
  FakeHttp http;
  FakeCredentialStore credentials;
  // Random bytes are predictable, but digests are computed by the system implementation passed in
  // here.
  FakeCrypto crypto{system_crypto()};
  FakeLoopback loopback;
  FakeScreenPictures pictures;
  FakeSelfUpdate self_update;
  // The arguments are positional, so their order has to match Services. The window system is
  // created in place and has no member of its own here, and system_signatures() is passed directly
  // instead of a fake.
  Services services{desktop,          clipboard,     keyboard,      clock,          layouts,
                    std::make_shared<FakeWindowSystem>(), monitors,     window_focus,  foreground_watch,
                    hotkeys,          accessibility, edit_controls, input_hooks,    target_windows,
                    http,             credentials,   crypto,        loopback,
                    pictures, system_signatures(), self_update};
};

}  // namespace corvanth::os::fake
