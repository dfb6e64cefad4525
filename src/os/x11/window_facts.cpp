#include "os/x11/window_facts.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

#include "os/process_name.h"
#include "os/x11/utf8.h"

namespace corvanth::os::x11 {

namespace {

// One property read whole (up to 1 MiB of 8-bit data, far above any title),
// freed on every path.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned char* data = nullptr;
  Property() = default;
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() {
    if (data) XFree(data);
  }
};

bool read_property(Display* display, ::Window window, Atom name, Atom type, Property& out) {
  if (!display || window == None) return false;
  unsigned long after = 0;
  const int status = XGetWindowProperty(display, window, name, 0, 1L << 18, False, type, &out.type, &out.format,
                                        &out.items, &after, &out.data);
  return status == Success && out.data && out.type != None;
}

}  // namespace

std::optional<pid_t> window_pid(Display* display, ::Window window) {
  Property property;
  if (!read_property(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, property)) {
    return std::nullopt;
  }
  if (property.format != 32 || property.items < 1) return std::nullopt;
  // Xlib hands 32-bit items back as longs.
  const long pid = reinterpret_cast<const long*>(property.data)[0];
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::uint32_t client_process(Display* display, XID resource) {
  if (!display || resource == None) return 0;
  XResClientIdSpec spec{resource, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  std::uint32_t pid = 0;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
    for (long i = 0; i < count && pid == 0; ++i) {
      const pid_t found = XResGetClientPid(&values[i]);
      if (found > 0) pid = static_cast<std::uint32_t>(found);
    }
    XResClientIdsDestroy(count, values);
  }
  return pid;
}

std::string window_program(Display* display, ::Window window) {
  // A client without _NET_WM_PID (Mono's and Java's toolkits set none) is
  // still found through the X server.
  const auto published = window_pid(display, window);
  const std::uint32_t pid = published ? static_cast<std::uint32_t>(*published) : client_process(display, window);
  if (pid == 0) return {};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> buffer{};
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  std::string_view path(buffer.data(), static_cast<std::size_t>(length));
  // A program replaced on disk while running still names its old image.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() && path.substr(path.size() - deleted.size()) == deleted) {
    path.remove_suffix(deleted.size());
  }
  std::string stem = sanitize_utf8(image_stem(path));
  // A runtime that hosts many programs says nothing of which one this is;
  // the window's WM_CLASS does.
  if (is_runtime_host(stem)) {
    std::string named = window_class_name(display, window);
    if (named.empty()) named = window_instance_name(display, window);
    if (!named.empty()) return named;
  }
  return stem;
}

bool is_runtime_host(std::string_view stem) {
  std::string lower;
  for (char c : stem) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  constexpr std::array<std::string_view, 14> exact = {"mono",   "mono-sgen", "mono-sgen64", "java",   "javaw",
                                                      "dotnet", "node",      "nodejs",      "electron", "gjs",
                                                      "pypy",   "pypy3",     "ruby",        "perl"};
  for (std::string_view name : exact) {
    if (lower == name) return true;
  }
  // python, python3, python3.11 and the like.
  if (lower.rfind("python", 0) == 0) {
    return lower.find_first_not_of("0123456789.", 6) == std::string::npos;
  }
  return false;
}

std::string window_instance_name(Display* display, ::Window window) {
  Property property;
  if (!read_property(display, window, XA_WM_CLASS, XA_STRING, property) || property.format != 8) return {};
  std::string_view all(reinterpret_cast<const char*>(property.data), property.items);
  return sanitize_latin1(all.substr(0, all.find('\0')));
}

// WM_CLASS holds "instance\0class\0"; the class is the second string.
std::string window_class_name(Display* display, ::Window window) {
  Property property;
  if (!read_property(display, window, XA_WM_CLASS, XA_STRING, property) || property.format != 8) return {};
  std::string_view all(reinterpret_cast<const char*>(property.data), property.items);
  const auto nul = all.find('\0');
  if (nul == std::string_view::npos) return {};
  std::string_view rest = all.substr(nul + 1);
  return sanitize_latin1(rest.substr(0, rest.find('\0')));
}

std::string window_title(Display* display, ::Window window) {
  if (!display || window == None) return {};
  {
    Property property;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (read_property(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, property) &&
        property.format == 8) {
      return sanitize_utf8({reinterpret_cast<const char*>(property.data), property.items});
    }
  }
  // WM_NAME may be STRING (Latin-1), COMPOUND_TEXT or UTF8_STRING; Xlib
  // converts all of them.
  XTextProperty text{};
  if (!XGetWMName(display, window, &text) || !text.value) return {};
  std::string out;
  char** list = nullptr;
  int count = 0;
  if (text.encoding == XA_STRING && text.format == 8) {
    out = sanitize_latin1({reinterpret_cast<const char*>(text.value), text.nitems});
  } else if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
    for (int i = 0; i < count; ++i) out += list[i];
    XFreeStringList(list);
    out = sanitize_utf8(out);
  }
  XFree(text.value);
  return out;
}

}  // namespace corvanth::os::x11
