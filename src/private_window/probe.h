#pragma once
// The two checks that ask a browser's window itself. Both may wait on the
// browser, so they run only on background threads (the later threads of a
// verdict and the parallel probing workers), never on the main thread.
#include "os/window_list.h"
#include "private_window/rules.h"

namespace corvanth {

// A Chromium-family window is asked for its root view's name (a second try
// after 150 ms when the view is not there yet; nothing without a client), a
// Firefox-family window for its app user model id. The other fact stays absent.
WindowProbe app_user_model_id(os::WindowSystem& system, os::WindowHandle window, BrowserKind kind,
                              os::AutomationClient* client);

// The whole check for one window: true when it is ordinary (not private).
bool check_window_private(os::WindowSystem& system, os::WindowHandle window);

}  // namespace corvanth
