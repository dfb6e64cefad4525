// The paste target's surroundings on X11, on the calling thread's own
// connection: a dialog is a viewable window transient for the target (the
// window manager's client list names the candidates), a minimised window is
// mapped again, and the focus is the X input focus.
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <vector>

#include "os/target_window.h"
#include "os/x11/connection.h"

namespace corvanth::os::x11 {

namespace {

// Plenty for any desktop; a window manager listing more is cut here.
constexpr long kClientLimit = 4096;

std::vector<::Window> client_list(Display* dpy) {
  const Atom list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::vector<::Window> clients;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), list, 0, kClientLimit, False, XA_WINDOW, &type, &format, &items,
                         &after, &data) == Success &&
      data && format == 32) {
    const long* ids = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < items; ++i) clients.push_back(static_cast<::Window>(ids[i]));
  }
  if (data) XFree(data);
  return clients;
}

class X11TargetWindows final : public TargetWindows {
 public:
  bool dialog_in_front(WindowHandle target) override {
    Display* dpy = thread_display();
    if (!dpy || target == 0) return false;
    bool found = false;
    for (::Window client : client_list(dpy)) {
      if (client == target) continue;
      ::Window owner = None;
      if (!XGetTransientForHint(dpy, client, &owner) || owner != target) continue;
      XWindowAttributes attributes;
      if (XGetWindowAttributes(dpy, client, &attributes) && attributes.map_state == IsViewable) {
        found = true;
        break;
      }
    }
    take_last_error(dpy);  // a window closed while it was looked at
    return found;
  }

  void restore(WindowHandle window) override {
    Display* dpy = thread_display();
    if (!dpy || window == 0) return;
    // Mapping an iconic client asks the window manager to show it again.
    XMapRaised(dpy, static_cast<::Window>(window));
    XFlush(dpy);
    take_last_error(dpy);
  }

  WindowHandle foreground_focus() override {
    Display* dpy = thread_display();
    if (!dpy) return 0;
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus == None || focus == PointerRoot ? 0 : focus;
  }
};

}  // namespace

}  // namespace corvanth::os::x11

namespace corvanth::os {

TargetWindows& system_target_windows() {
  static x11::X11TargetWindows windows;
  return windows;
}

}  // namespace corvanth::os
