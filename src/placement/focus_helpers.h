#pragma once
// Bringing one of the program's windows to the front, and handing the
// foreground back to the user's application when one of them closes.
//
// Any thread may call. Failures are ignored: the worst outcome is that the
// focus stays where the desktop put it.
#include <string_view>

#include "placement/window_desk.h"

namespace corvanth {

// Brings the window (shown already: this does not show it) to the front
// with the keyboard focus, after noting the application in front until now
// as the one to give the foreground back to. Stops a hand-back still being
// retried. When the desktop refuses, presses the unassigned key 0xE8 and
// asks once more.
void focus_window(WindowDesk& desk, std::string_view window);

// Hands the foreground back to the remembered application window as our
// window goes away: tries at once and again 100, 300 and 700 ms after the
// request on a thread of its own, as long as no newer focus request or
// hand-back came meanwhile and the foreground has not gone to a shown
// window other than ours since (note_hand_back_front). pressed_elsewhere: the press that closed the
// window went to another application, which then decides the focus.
void return_focus(WindowDesk& desk, std::string_view window, bool pressed_elsewhere);

}  // namespace corvanth
