#pragma once
// Keys the program injects on X11 go through XTest. X11 events carry no
// extra-information field for the input marker, so each injected key is
// also written down here for a short while; the program's own keyboard hook
// asks take_marked_key before it treats a key as the user's.
#include <X11/Xlib.h>

namespace corvanth::os::x11 {

// True (and the record is used up) when `keycode` was injected by this
// program with the same direction within the last second.
bool take_marked_key(KeyCode keycode, bool press);

}  // namespace corvanth::os::x11
