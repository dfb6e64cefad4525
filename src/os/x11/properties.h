#pragma once
// Reading 32-bit list properties (CARDINAL, ATOM, WINDOW) of any window, for
// the services that follow the window manager's EWMH facts. The Display*
// belongs to the calling thread.
#include <X11/Xlib.h>

#include <cstddef>
#include <vector>

namespace corvanth::os::x11 {

// The property's items as Xlib hands them back (one long each), at most
// `limit` of them; empty when it is unset, of another type or format, or the
// window is gone.
std::vector<unsigned long> read_items(Display* display, ::Window window, const char* name, Atom type,
                                      std::size_t limit = 1024);

// _NET_ACTIVE_WINDOW of the root window; None when unset.
::Window active_window(Display* display);

}  // namespace corvanth::os::x11
