#pragma once
// The window list's records, as the core names them. They are defined with
// the window-list service (os/window_list.h), which every desktop backend
// fills in.
#include "os/window_list.h"

namespace corvanth {

using os::is_app_window;
using os::overlaps;
using os::ScreenRect;
using os::WindowEntry;
using os::WindowProbe;
using os::WindowStyle;

}  // namespace corvanth
