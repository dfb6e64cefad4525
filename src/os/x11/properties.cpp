/*
 * Fetches window properties in two ways: one at a time through Xlib, and in batches through XCB on
 * the same connection. The single read yields longs, and the active window lookup is built on it.
 * The batch keeps raw protocol bytes, which are widened to longs only when items() is called.
 * Failures come back as empty results, so callers test for emptiness.
 */
#include "os/x11/properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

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
  // `type` must be a concrete atom: with AnyPropertyType, which is 0, the comparison with `actual`
  // would reject every property that exists.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, static_cast<long>(limit), False,
                         type, &actual, &format, &count, &after, &data) == Success &&
      data && actual == type && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data) XFree(data);
  return items;
}

std::vector<unsigned long> PropertyValue::items() const {
  std::vector<unsigned long> out;
  if (format != 32) return out;
  // 12 bytes give 3 items, read at offsets 0, 4 and 8.
  out.resize(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + 4 * i, 4);
    out[i] = value;
  }
  return out;
}

std::vector<PropertyValue> read_properties(Display* display, std::span<const PropertyRequest> requests) {
  std::vector<PropertyValue> values(requests.size());
  if (!display) return values;
  xcb_connection_t* c = XGetXCBConnection(display);
  // Xlib may hold requests of its own not yet sent: they go first, in order.
  XFlush(display);
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(requests.size());
  for (const auto& r : requests) {
    cookies.push_back(xcb_get_property(c, 0, static_cast<xcb_window_t>(r.window), static_cast<xcb_atom_t>(r.name),
                                       static_cast<xcb_atom_t>(r.type), 0, static_cast<std::uint32_t>(r.limit)));
  }
  // Results keep the order of the requests; one that fails leaves its default value in place, so
  // indexes still match.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookies[i], &error);
    std::free(error);
    if (!reply) continue;
    // On a type mismatch the server still replies, with the actual type and no bytes, so a reply
    // alone does not prove a match.
    const bool wanted = reply->type != XCB_ATOM_NONE &&
                        (requests[i].type == AnyPropertyType || reply->type == requests[i].type);
    if (wanted && (reply->format == 8 || reply->format == 16 || reply->format == 32)) {
      values[i].type = reply->type;
      values[i].format = reply->format;
      const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
      values[i].bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)), length);
    }
    std::free(reply);
  }
  return values;
}

::Window active_window(Display* display) {
  // `display` must not be null here: the root is looked up before read_items can check it.
  const auto items = read_items(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  return items.empty() ? None : static_cast<::Window>(items.front());
}

}  // namespace corvanth::os::x11
