// Monitors on X11: RandR's monitors (XRRGetMonitors, the active ones), each
// one's work area being the part of it inside the window manager's
// _NET_WORKAREA for the current desktop. EWMH gives one work area for the
// whole screen, so a panel on one monitor may narrow the others' too; that
// is what window managers themselves go by. The scale is the one GTK gives
// windows here (GDK_SCALE, else the XSETTINGS window scale), the same for
// every monitor. Read on the calling thread's own connection.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <mutex>

#include "os/monitors.h"
#include "os/x11/connection.h"
#include "os/x11/properties.h"
#include "os/x11/window_facts.h"
#include "os/x11/xsettings.h"

namespace corvanth::os {

namespace {

struct Box {
  std::int64_t left, top, right, bottom;
};

Box box_of(const WorkArea& area) {
  return {area.left, area.top, std::int64_t{area.left} + area.width, std::int64_t{area.top} + area.height};
}

WorkArea area_of(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::uint32_t>(std::max<std::int64_t>(0, right - left)),
          static_cast<std::uint32_t>(std::max<std::int64_t>(0, bottom - top))};
}

std::vector<WorkArea> monitor_bounds(Display* dpy) {
  std::vector<WorkArea> bounds;
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count)) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.width > 0 && m.height > 0) {
          bounds.push_back({m.x, m.y, static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height)});
        }
      }
      XRRFreeMonitors(monitors);
    }
  }
  if (bounds.empty()) {
    // No RandR monitors: the screen is the one monitor.
    const int screen = DefaultScreen(dpy);
    bounds.push_back({0, 0, static_cast<std::uint32_t>(DisplayWidth(dpy, screen)),
                      static_cast<std::uint32_t>(DisplayHeight(dpy, screen))});
  }
  return bounds;
}

// The current desktop's work area, as the window manager publishes it, from
// _NET_WORKAREA and _NET_CURRENT_DESKTOP.
std::optional<Box> desktop_work_area(const std::vector<unsigned long>& areas,
                                     const std::vector<unsigned long>& current) {
  std::size_t desktop = current.empty() ? 0 : current.front();
  if (areas.size() < 4 * (desktop + 1)) desktop = 0;
  if (areas.size() < 4) return std::nullopt;
  // Left and top are signed; width and height are not.
  const auto item = [&](std::size_t i) {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(areas[4 * desktop + i]));
  };
  const std::int64_t width = static_cast<std::uint32_t>(areas[4 * desktop + 2]);
  const std::int64_t height = static_cast<std::uint32_t>(areas[4 * desktop + 3]);
  return Box{item(0), item(1), item(0) + width, item(1) + height};
}

// The monitors last read, kept while the foreground watch hears of no change
// to them, their work area or the settings manager's settings (monitor_changes),
// so that a show places its window without asking the server.
struct KeptMonitors {
  std::mutex lock;
  std::vector<Monitor> monitors;
  std::uint64_t changes = 0;
  bool kept = false;
};
KeptMonitors kept_monitors;

std::vector<Monitor> read_monitors_now(Display* dpy);

std::vector<Monitor> read_monitors(Display* dpy) {
  const std::uint64_t changes = x11::monitor_changes();
  const bool watched = x11::monitors_watched();
  if (watched) {
    std::lock_guard lock(kept_monitors.lock);
    if (kept_monitors.kept && kept_monitors.changes == changes) return kept_monitors.monitors;
  }
  std::vector<Monitor> monitors = read_monitors_now(dpy);
  if (watched) {
    std::lock_guard lock(kept_monitors.lock);
    kept_monitors.monitors = monitors;
    kept_monitors.changes = changes;
    kept_monitors.kept = true;
  }
  return monitors;
}

// The work area's properties and the settings manager asked together: one
// round trip, then RandR's monitors (and the settings, when a manager runs).
std::vector<Monitor> read_monitors_now(Display* dpy) {
  const ::Window root = DefaultRootWindow(dpy);
  const auto atoms = x11::intern_atoms(dpy, {"_NET_WORKAREA", "_NET_CURRENT_DESKTOP",
                                             x11::xsettings_selection(dpy).c_str()});
  xcb_connection_t* c = XGetXCBConnection(dpy);
  XFlush(dpy);
  const auto owner = xcb_get_selection_owner(c, static_cast<xcb_atom_t>(atoms[2]));
  const x11::PropertyRequest requests[] = {{root, atoms[0], XA_CARDINAL, 1UL << 16}, {root, atoms[1], XA_CARDINAL, 1}};
  const auto values = x11::read_properties(dpy, requests);
  ::Window manager = None;
  xcb_generic_error_t* error = nullptr;
  if (auto* reply = xcb_get_selection_owner_reply(c, owner, &error)) {
    manager = reply->owner;
    std::free(reply);
  }
  std::free(error);
  const auto work = desktop_work_area(values[0].items(), values[1].items());
  const double scale = x11::gtk_window_scale_of(dpy, manager);
  std::vector<Monitor> monitors;
  for (const WorkArea& bounds : monitor_bounds(dpy)) {
    Monitor monitor{bounds, bounds, scale};
    if (work) {
      const Box b = box_of(bounds);
      const Box inside{std::max(b.left, work->left), std::max(b.top, work->top), std::min(b.right, work->right),
                       std::min(b.bottom, work->bottom)};
      // A monitor the work area misses keeps its whole area.
      if (inside.left < inside.right && inside.top < inside.bottom) {
        monitor.work_area = area_of(inside.left, inside.top, inside.right, inside.bottom);
      }
    }
    monitors.push_back(monitor);
  }
  x11::take_last_error(dpy);
  return monitors;
}

bool holds(const WorkArea& area, Point point) {
  const Box b = box_of(area);
  return point.x >= b.left && point.x < b.right && point.y >= b.top && point.y < b.bottom;
}

class X11Monitors final : public Monitors {
 public:
  std::optional<Monitor> monitor_at(Point point) override {
    Display* dpy = x11::thread_display();
    if (!dpy) return std::nullopt;
    for (const Monitor& monitor : read_monitors(dpy)) {
      if (holds(monitor.bounds, point)) return monitor;
    }
    return std::nullopt;
  }

  std::optional<Monitor> monitor_of(WindowHandle window) override {
    Display* dpy = x11::thread_display();
    if (!dpy || window == 0) return std::nullopt;
    const auto handle = static_cast<::Window>(window);
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    ::Window child = None;
    const bool found = XGetWindowAttributes(dpy, handle, &attributes) &&
                       XTranslateCoordinates(dpy, handle, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    if (x11::take_last_error(dpy) != 0 || !found) return std::nullopt;
    const Box rect{x, y, std::int64_t{x} + attributes.width, std::int64_t{y} + attributes.height};
    // The monitor it overlaps most; when it overlaps none, the nearest.
    std::optional<Monitor> best;
    std::int64_t best_overlap = 0;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (const Monitor& monitor : read_monitors(dpy)) {
      const Box b = box_of(monitor.bounds);
      const std::int64_t wide = std::min(b.right, rect.right) - std::max(b.left, rect.left);
      const std::int64_t high = std::min(b.bottom, rect.bottom) - std::max(b.top, rect.top);
      const std::int64_t overlap = wide > 0 && high > 0 ? wide * high : 0;
      const std::int64_t dx = std::max<std::int64_t>({0, b.left - rect.right, rect.left - b.right});
      const std::int64_t dy = std::max<std::int64_t>({0, b.top - rect.bottom, rect.top - b.bottom});
      const std::int64_t distance = dx * dx + dy * dy;
      if (overlap > best_overlap || (best_overlap == 0 && overlap == 0 && distance < best_distance)) {
        best = monitor;
        best_overlap = overlap;
        best_distance = distance;
      }
    }
    return best;
  }

  std::vector<Monitor> monitors() override {
    Display* dpy = x11::thread_display();
    if (!dpy) return {};
    return read_monitors(dpy);
  }
};

}  // namespace

Monitors& system_monitors() {
  static X11Monitors monitors;
  return monitors;
}

}  // namespace corvanth::os
