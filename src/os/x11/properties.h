#pragma once
// Reading 32-bit list properties (CARDINAL, ATOM, WINDOW) of any window, for
// the services that follow the window manager's EWMH facts. The Display*
// belongs to the calling thread.
#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth::os::x11 {

// The property's items as Xlib hands them back (one long each), at most
// `limit` of them; empty when it is unset, of another type or format, or the
// window is gone.
std::vector<unsigned long> read_items(Display* display, ::Window window, const char* name, Atom type,
                                      std::size_t limit = 1024);

// _NET_ACTIVE_WINDOW of the root window; None when unset.
::Window active_window(Display* display);

// One property to read in a batch: at most `limit` 32-bit units of it.
struct PropertyRequest {
  ::Window window = None;
  Atom name = None;
  Atom type = AnyPropertyType;
  unsigned long limit = 1UL << 16;
};

// A property as read: its type and format, and its bytes as the protocol
// carries them (32-bit items are 4 bytes each here, not longs). Type None
// when it is unset, of another type, or the window is gone.
struct PropertyValue {
  Atom type = None;
  int format = 0;
  std::string bytes;
  bool present() const { return type != None; }
  // The 32-bit items, widened as Xlib would hand them; empty unless format 32.
  std::vector<unsigned long> items() const;
  std::string_view text() const { return format == 8 ? std::string_view(bytes) : std::string_view(); }
};

// Reads every requested property in one round trip: the requests go out
// together on the connection's XCB side and their replies are taken after.
// Errors (a window gone) give an empty value and reach no error handler.
std::vector<PropertyValue> read_properties(Display* display, std::span<const PropertyRequest> requests);

}  // namespace corvanth::os::x11
