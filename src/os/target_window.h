#pragma once
// What Replace asks of the window it pastes into, beyond the foreground
// facts of window_focus.h: whether a dialog stands in front of it, putting a
// minimised window back, and which control holds the keyboard focus.
//
// Any thread may ask; each backend answers from the calling thread's own
// connection to the desktop.
#include "os/foreground.h"

namespace corvanth::os {

class TargetWindows {
 public:
  virtual ~TargetWindows() = default;
  // A popup or dialog of the window's own is in front of it: Windows, its
  // last active popup is another visible window, or a visible, not
  // minimised window with a caption that is owned and not the target lives
  // on its thread; X11, a viewable window is transient for it.
  virtual bool dialog_in_front(WindowHandle target) = 0;
  // Shows a minimised window again (Windows: ShowWindow SW_RESTORE).
  virtual void restore(WindowHandle window) = 0;
  // The window that has the keyboard focus in the foreground window's
  // thread (Windows: GetGUIThreadInfo; X11: the input focus); 0 when unknown.
  virtual WindowHandle foreground_focus() = 0;
};

TargetWindows& system_target_windows();

}  // namespace corvanth::os
