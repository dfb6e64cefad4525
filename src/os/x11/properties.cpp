#include "os/x11/properties.h"

#include <X11/Xatom.h>

namespace corvanth::os::x11 {

std::vector<unsigned long> read_items(Display* display, ::Window window, const char* name, Atom type,
                                      std::size_t limit) {
  std::vector<unsigned long> items;
  if (!display || window == None) return items;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, static_cast<long>(limit), False,
                         type, &actual, &format, &count, &after, &data) == Success &&
      data && actual == type && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

::Window active_window(Display* display) {
  const auto items = read_items(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  return items.empty() ? None : static_cast<::Window>(items.front());
}

}  // namespace corvanth::os::x11
