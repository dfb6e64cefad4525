#pragma once
// X connections for the desktop services. Xlib connections are never shared
// between threads at once: each thread that asks gets one of its own, kept
// for a later thread when it ends. Errors on our connections (a requestor window gone during
// a transfer, a window closed while its facts are read) are expected and are
// swallowed; errors on any other connection go to the handler that was there
// before, so the shell's own handling is kept.
#include <X11/Xlib.h>

namespace corvanth::os::x11 {

// The calling thread's own connection to $DISPLAY; nullptr without a display.
// When the thread ends its connection is kept (a few at most) and handed to
// a later thread, atoms and extension queries cached, instead of closed.
Display* thread_display();

// Marks a connection as ours for the error filter (thread_display does this).
void adopt_connection(Display* display);
void forget_connection(Display* display);

// The error code of the last error on this connection since the last call, 0 for none.
int take_last_error(Display* display);

// Catches, synchronously, the errors of the requests made on one of our
// connections while it lives: it starts by waiting for the server to answer
// everything sent before (those errors are not its business), and sync()
// waits again and answers the last error since, 0 for none. The program's
// error filter stays installed throughout; nothing else's handling changes.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  int sync();

 private:
  Display* display_;
};

}  // namespace corvanth::os::x11
