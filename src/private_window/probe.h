#pragma once
// The whole private-window check of one window, which asks the browser's
// window itself. It may wait on the browser, so it runs only on background
// threads (the later threads of a verdict), never on the main thread.
#include "os/window_list.h"
#include "private_window/rules.h"

namespace corvanth {

// The whole check for one window: true when it is ordinary (not private).
bool check_window_private(os::WindowSystem& system, os::WindowHandle window);

}  // namespace corvanth
