#pragma once
// The keys this program grabs for its global shortcuts, shared by the
// hotkey service (which grabs them) and the keyboard (which must not send
// keys while one is down). While the grabbed key of a pressed shortcut is
// held, X routes every key event to this program alone, so a Ctrl+C sent
// then never reaches the application whose text is to be copied.
#include <X11/Xlib.h>

namespace corvanth::os::x11 {

void note_key_grabbed(KeyCode keycode);
void note_key_ungrabbed(KeyCode keycode);

// True when a key the program grabs is down in `keys` (an XQueryKeymap answer).
bool grabbed_key_down(const char (&keys)[32]);

// The server times of the latest presses of the program's own shortcuts, for
// the PRIMARY watch: a shortcut's key is no input to the application (X
// gives it to this program alone), so it never makes a selection stale.
void note_shortcut_pressed(Time time);
bool was_shortcut_press(Time time);

}  // namespace corvanth::os::x11
