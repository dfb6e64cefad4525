// The foreground watch on X11: PropertyNotify of _NET_ACTIVE_WINDOW on the
// root window, and DestroyNotify of the one window asked about, on a
// connection that run() opens for its own thread. Requests from other
// threads (watch_destruction, stop) are left under a lock and the thread is
// woken through a pipe beside the X connection.
#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>

#include "os/foreground_watch.h"
#include "os/x11/connection.h"
#include "os/x11/properties.h"
#include "os/x11/window_facts.h"
#include "os/x11/xsettings.h"

namespace corvanth::os {

namespace {

// The run's own connection, closed on every way out.
struct OwnConnection {
  Display* display = XOpenDisplay(nullptr);
  OwnConnection() {
    if (display) x11::adopt_connection(display);
  }
  ~OwnConnection() {
    if (!display) return;
    x11::forget_connection(display);
    XCloseDisplay(display);
  }
  OwnConnection(const OwnConnection&) = delete;
  OwnConnection& operator=(const OwnConnection&) = delete;
};

class X11ForegroundWatch final : public ForegroundWatch {
 public:
  X11ForegroundWatch() {
    if (pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) wake_ = {-1, -1};
  }
  ~X11ForegroundWatch() override {
    for (int fd : wake_)
      if (fd >= 0) close(fd);
  }

  bool run(const Events& events) override {
    {
      std::lock_guard lock(lock_);
      if (stopped_ || wake_[0] < 0) return false;
    }
    OwnConnection connection;
    Display* dpy = connection.display;
    if (!dpy) return false;
    const ::Window root = DefaultRootWindow(dpy);
    const auto atoms = x11::intern_atoms(dpy, {"_NET_ACTIVE_WINDOW", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "MANAGER",
                                               x11::xsettings_selection(dpy).c_str()});
    const Atom active = atoms[0];
    // The settings manager's window: its settings (the window scale) change
    // with a PropertyNotify there; XFixes tells of a new manager or its end.
    ::Window settings = None;
    int fixes_events = 0;
    int fixes_errors = 0;
    const bool fixes = XFixesQueryExtension(dpy, &fixes_events, &fixes_errors);
    const auto follow_settings_manager = [&] {
      settings = XGetSelectionOwner(dpy, atoms[4]);
      if (settings != None) XSelectInput(dpy, settings, PropertyChangeMask | StructureNotifyMask);
      x11::take_last_error(dpy);
    };
    // The root's structure (its size, and the MANAGER message of a new
    // settings manager), its work area and RandR's changes tell monitors
    // kept elsewhere to go.
    XSelectInput(dpy, root, PropertyChangeMask | StructureNotifyMask);
    if (fixes) {
      XFixesSelectSelectionInput(dpy, root, atoms[4],
                                 XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                     XFixesSelectionClientCloseNotifyMask);
    }
    follow_settings_manager();  // after the selections: a manager starting now is heard of
    int randr_events = 0;
    int randr_errors = 0;
    const bool randr = XRRQueryExtension(dpy, &randr_events, &randr_errors);
    if (randr) XRRSelectInput(dpy, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    const std::uint64_t first = x11::note_active_window_change();
    const ::Window first_active = x11::active_window(dpy);  // the round trip puts the selections in place too
    x11::set_monitors_watched(true);
    struct Unwatched {
      ~Unwatched() { x11::set_monitors_watched(false); }
    } unwatched;
    x11::publish_active_window(first_active, first);
    if (events.foreground) events.foreground(first_active);

    ::Window watched = None;  // the window whose destruction this connection hears of
    for (;;) {
      ::Window wanted = None;
      {
        std::lock_guard lock(lock_);
        if (stopped_) break;
        wanted = static_cast<::Window>(wanted_);
      }
      if (wanted != watched) {
        if (watched != None) XSelectInput(dpy, watched, NoEventMask);
        watched = wanted;
        if (watched != None) {
          XSelectInput(dpy, watched, StructureNotifyMask);
          XSync(dpy, False);
          // Gone before it could be watched: say so now, nothing else will.
          if (x11::take_last_error(dpy) != 0) {
            const ::Window gone = watched;
            watched = None;
            if (events.destroyed) events.destroyed(gone);
            continue;
          }
        }
      }
      while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == PropertyNotify && event.xproperty.window == root && event.xproperty.atom == active) {
          const std::uint64_t change = x11::note_active_window_change();
          const ::Window now_active = x11::active_window(dpy);
          x11::publish_active_window(now_active, change);
          if (events.foreground) events.foreground(now_active);
        } else if ((event.type == PropertyNotify && event.xproperty.window == root &&
                    (event.xproperty.atom == atoms[1] || event.xproperty.atom == atoms[2])) ||
                   (event.type == ConfigureNotify && event.xconfigure.window == root) ||
                   (event.type == PropertyNotify && event.xproperty.window == settings && settings != None) ||
                   (randr && (event.type == randr_events + RRScreenChangeNotify ||
                              event.type == randr_events + RRNotify))) {
          x11::note_monitor_change();
        } else if ((fixes && event.type == fixes_events + XFixesSelectionNotify) ||
                   (event.type == ClientMessage && event.xclient.message_type == atoms[3] &&
                    static_cast<Atom>(event.xclient.data.l[1]) == atoms[4]) ||
                   (event.type == DestroyNotify && event.xdestroywindow.window == settings && settings != None)) {
          follow_settings_manager();
          x11::note_monitor_change();
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == watched && watched != None) {
          watched = None;
          if (events.destroyed) events.destroyed(event.xdestroywindow.window);
        }
      }
      x11::take_last_error(dpy);
      std::array<pollfd, 2> fds{{{ConnectionNumber(dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) break;  // the X server went away
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    return true;
  }

  void stop() override {
    std::lock_guard lock(lock_);
    stopped_ = true;
    wake();
  }

  void watch_destruction(WindowHandle window) override {
    std::lock_guard lock(lock_);
    wanted_ = window;
    wake();
  }

 private:
  void wake() {
    if (wake_[1] < 0) return;
    const char byte = 1;
    // A full pipe already wakes the thread.
    [[maybe_unused]] const auto written = write(wake_[1], &byte, 1);
  }

  std::array<int, 2> wake_{-1, -1};
  std::mutex lock_;
  bool stopped_ = false;
  WindowHandle wanted_ = 0;
};

}  // namespace

std::unique_ptr<ForegroundWatch> make_foreground_watch() { return std::make_unique<X11ForegroundWatch>(); }

ForegroundWatch& system_foreground_watch() {
  // Never destroyed: its thread runs until the process ends.
  static ForegroundWatch* watch = make_foreground_watch().release();
  return *watch;
}

}  // namespace corvanth::os
