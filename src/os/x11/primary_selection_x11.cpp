// PRIMARY on X11, for the quiet read (the freshness rule is in
// os/primary_selection.h, beside primary_is_fresh).
//
// A watch thread ("corvanth-prim") keeps, on a connection of its own, the
// server times the rule compares: PRIMARY's owner changes (XFixes), the
// active window's changes (_NET_ACTIVE_WINDOW on the root; the program's
// own windows set apart), the last button press anywhere and the user's
// presses in the active window (XInput 2 raw events, which need no grab). Before
// the rule is applied the reader asks the watch to catch up (a round trip on
// its connection), so an owner change the server made before the read is
// never missed. The text itself is converted on the reading thread's own
// connection into a window made for the read: UTF8_STRING, INCR included,
// stopped at the byte limit and at the deadline.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include "os/primary_selection.h"
#include "os/x11/connection.h"
#include "os/x11/grabbed_keys.h"
#include "os/x11/properties.h"
#include "os/x11/window_facts.h"

namespace corvanth::os {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest wait for the watch to catch up, and for each answer of the owner.
constexpr auto kCatchUp = 200ms;
constexpr auto kOwnerAnswer = 400ms;

// Presses kept to find the user's last one that was not a shortcut's.
constexpr std::size_t kInputsKept = 32;

// What the watch knows, in server milliseconds.
struct Seen {
  ::Window owner = None;
  std::uint64_t owner_since = 0;
  ::Window active = None;  // the last active window that is not the program's own
  std::uint64_t active_since = 0;
  bool own_active = false;  // one of the program's own windows (or none) is active now
  std::uint64_t last_press = 0;
  std::deque<std::uint64_t> inputs;  // presses while `active` was active, newest last

  // The newest press that was not one of the program's shortcuts (whose
  // key X gives to this program alone); 0 for none.
  std::uint64_t last_input() const {
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
      if (!x11::was_shortcut_press(static_cast<Time>(*it))) return *it;
    }
    return 0;
  }
};

// The keycodes of the modifier keys: pressing one alone changes no selection.
std::array<bool, 256> modifier_keys(Display* dpy) {
  std::array<bool, 256> keys{};
  if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
    for (int i = 0; i < 8 * map->max_keypermod; ++i) keys[map->modifiermap[i]] = map->modifiermap[i] != 0;
    XFreeModifiermap(map);
  }
  return keys;
}

class X11PrimarySelection final : public PrimarySelection {
 public:
  X11PrimarySelection() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
  }
  ~X11PrimarySelection() override {
    if (thread_.joinable()) {
      thread_.request_stop();
      poke();
      thread_.join();
    }
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }
  X11PrimarySelection(const X11PrimarySelection&) = delete;
  X11PrimarySelection& operator=(const X11PrimarySelection&) = delete;

  std::optional<std::string> fresh_text(WindowHandle foreground, ReadCause cause, std::size_t max_bytes,
                                        SteadyClock::time_point deadline) override {
    if (foreground == 0) return std::nullopt;
    const auto seen = catch_up(std::min(deadline, SteadyClock::now() + kCatchUp));
    if (!seen || seen->owner == None) return std::nullopt;
    Display* dpy = x11::thread_display();
    if (!dpy) return std::nullopt;
    PrimaryFacts facts;
    std::tie(facts.owner_process, facts.foreground_process) =
        x11::client_processes(dpy, seen->owner, static_cast<::Window>(foreground));
    facts.owner_since = seen->owner_since;
    facts.gesture_began = seen->last_press;
    facts.active_since = seen->active_since;
    facts.foreground_is_active = !seen->own_active && seen->active == static_cast<::Window>(foreground);
    facts.last_input = seen->last_input();
    if (!primary_is_fresh(facts, cause)) return std::nullopt;
    return convert(dpy, max_bytes, deadline);
  }

 private:
  void poke() {
    const char byte = 1;
    [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
  }

  // The watch's facts once it has seen everything the server did before
  // now; none when the watch is not running or does not answer in time.
  std::optional<Seen> catch_up(SteadyClock::time_point until) {
    std::unique_lock hold(lock_);
    if (!running_) return std::nullopt;
    const std::uint64_t ticket = ++asked_;
    poke();
    if (!caught_up_.wait_until(hold, until, [&] { return answered_ >= ticket || !running_; })) return std::nullopt;
    if (!running_) return std::nullopt;
    return seen_;
  }

  void watch(std::stop_token stop) {
    // A thread's name holds 15 characters at most; a longer one is refused.
    pthread_setname_np(pthread_self(), "corvanth-prim");
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    x11::adopt_connection(dpy);
    const ::Window root = DefaultRootWindow(dpy);
    const Atom primary = XA_PRIMARY;
    const Atom active_atom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    const Atom probe = XInternAtom(dpy, "CORVANTH_TIME", False);
    int fixes_event = 0, fixes_error = 0;
    int xi_opcode = 0, xi_event = 0, xi_error = 0;
    int major = 2, minor = 0;
    const bool fixes = XFixesQueryExtension(dpy, &fixes_event, &fixes_error);
    const bool xi = XQueryExtension(dpy, "XInputExtension", &xi_opcode, &xi_event, &xi_error) &&
                    XIQueryVersion(dpy, &major, &minor) == Success;
    if (!fixes) {
      x11::forget_connection(dpy);
      XCloseDisplay(dpy);
      return;
    }
    const ::Window own = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, own, PropertyChangeMask);
    XSelectInput(dpy, root, PropertyChangeMask);
    XFixesSelectSelectionInput(dpy, root, primary,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    if (xi) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawKeyPress);
      XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
      XISelectEvents(dpy, root, &mask, 1);
    }
    // The server's time now: the active window has been active at least
    // since then, and owners from before are of unknown age.
    XChangeProperty(dpy, own, probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
    const auto modifiers = modifier_keys(dpy);
    const auto own_process = static_cast<std::uint32_t>(getpid());
    // A client of ours stays ours while it is connected, and ours live as
    // long as the program: once known, no need to ask the server again.
    const auto is_own = [&](::Window window) {
      if (window == None || x11::of_own_client(dpy, window)) return true;
      if (x11::client_process(dpy, window) != own_process) return false;
      x11::note_own_client(dpy, window);
      return true;
    };
    {
      std::lock_guard hold(lock_);
      seen_.active = x11::active_window(dpy);
      running_ = true;
    }
    XSync(dpy, False);

    std::uint64_t asked = 0;
    while (!stop.stop_requested()) {
      while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        std::lock_guard hold(lock_);
        if (event.type == fixes_event + XFixesSelectionNotify) {
          const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
          if (notify.selection != primary) continue;
          seen_.owner = notify.subtype == XFixesSetSelectionOwnerNotify ? notify.owner : None;
          seen_.owner_since = notify.selection_timestamp ? notify.selection_timestamp : notify.timestamp;
        } else if (event.type == PropertyNotify && event.xproperty.window == own && event.xproperty.atom == probe) {
          if (seen_.active_since == 0) seen_.active_since = event.xproperty.time;
        } else if (event.type == PropertyNotify && event.xproperty.window == root &&
                   event.xproperty.atom == active_atom) {
          const std::uint64_t change = x11::note_active_window_change();
          const ::Window now_active = x11::active_window(dpy);
          x11::publish_active_window(now_active, change);
          if (is_own(now_active)) {
            // The player, say: a visit that hands the focus back changes nothing.
            seen_.own_active = true;
          } else {
            // Back from our own window to the same one: still active since before.
            if (now_active != seen_.active || !seen_.own_active) {
              seen_.active = now_active;
              seen_.active_since = event.xproperty.time;
              seen_.inputs.clear();
            }
            seen_.own_active = false;
          }
        } else if (xi && event.type == GenericEvent && event.xcookie.extension == xi_opcode) {
          if (XGetEventData(dpy, &event.xcookie)) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            bool input = false;
            if (event.xcookie.evtype == XI_RawButtonPress) {
              seen_.last_press = raw->time;
              input = raw->detail < 4 || raw->detail > 7;  // a wheel turn selects nothing away
            } else if (event.xcookie.evtype == XI_RawKeyPress) {
              input = !(raw->flags & XIKeyRepeat) && raw->detail >= 0 && raw->detail < 256 &&
                      !modifiers[static_cast<std::size_t>(raw->detail)];
            }
            if (input && !seen_.own_active) {
              seen_.inputs.push_back(raw->time);
              if (seen_.inputs.size() > kInputsKept) seen_.inputs.pop_front();
            }
            XFreeEventData(dpy, &event.xcookie);
          }
        }
      }
      x11::take_last_error(dpy);
      {
        std::lock_guard hold(lock_);
        asked = asked_;
      }
      if (asked > answered_seen_) {
        // Everything the server did before the request is now queued.
        XSync(dpy, False);
        if (XPending(dpy) > 0) continue;
        std::lock_guard hold(lock_);
        answered_ = asked;
        answered_seen_ = asked;
        caught_up_.notify_all();
        continue;
      }
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, 500) < 0 && errno != EINTR) break;
      if (fds[0].revents & (POLLERR | POLLHUP)) break;
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    {
      std::lock_guard hold(lock_);
      running_ = false;
      caught_up_.notify_all();
    }
    XDestroyWindow(dpy, own);
    x11::forget_connection(dpy);
    XCloseDisplay(dpy);
  }

  // PRIMARY as UTF8_STRING, read into a window made for this read.
  static std::optional<std::string> convert(Display* dpy, std::size_t max_bytes, SteadyClock::time_point deadline) {
    const ::Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, win, PropertyChangeMask);
    const Atom property = XInternAtom(dpy, "CORVANTH_PRIMARY", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom incr = XInternAtom(dpy, "INCR", False);
    XConvertSelection(dpy, XA_PRIMARY, utf8, property, win, CurrentTime);
    XFlush(dpy);
    std::optional<std::string> out;
    XEvent event;
    if (wait_event(dpy, win, SelectionNotify, None, 0, deadline, event) && event.xselection.property == property) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, win, property, 0, static_cast<long>(max_bytes / 4 + 1), True, AnyPropertyType,
                             &type, &format, &items, &after, &data) == Success) {
        if (type == incr) {
          out = receive_incremental(dpy, win, property, max_bytes, deadline);
        } else if (type == utf8 && format == 8 && data) {
          out = std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(items, max_bytes));
        }
      }
      if (data) XFree(data);
    }
    XDestroyWindow(dpy, win);
    XSync(dpy, False);
    x11::take_last_error(dpy);
    return out;
  }

  // INCR: a chunk each time the property is deleted, an empty one at the end.
  static std::optional<std::string> receive_incremental(Display* dpy, ::Window win, Atom property,
                                                        std::size_t max_bytes, SteadyClock::time_point deadline) {
    std::string bytes;
    XFlush(dpy);  // the delete of the INCR property asks for the first chunk
    XEvent event;
    // Events from before that delete (the INCR property's own new value) are passed over.
    if (!wait_event(dpy, win, PropertyNotify, property, PropertyDelete, deadline, event)) return std::nullopt;
    for (;;) {
      if (!wait_event(dpy, win, PropertyNotify, property, PropertyNewValue, deadline, event)) return std::nullopt;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      const long longs = static_cast<long>((max_bytes - bytes.size()) / 4 + 1);
      if (XGetWindowProperty(dpy, win, property, 0, longs, True, AnyPropertyType, &type, &format, &items, &after,
                             &data) != Success) {
        return std::nullopt;
      }
      const std::size_t size = data && format == 8 ? items : 0;
      if (data && size > 0) bytes.append(reinterpret_cast<const char*>(data), size);
      if (data) XFree(data);
      XFlush(dpy);
      if (size == 0) return bytes;
      if (bytes.size() >= max_bytes) {
        bytes.resize(max_bytes);  // the rest is not waited for
        return bytes;
      }
    }
  }

  // Waits for an event of `type` on `win` (for PropertyNotify: a new value
  // of `atom`), leaving every other event of the connection alone.
  static bool wait_event(Display* dpy, ::Window win, int type, Atom atom, int state, SteadyClock::time_point deadline,
                         XEvent& out) {
    const auto until = std::min(deadline, SteadyClock::now() + kOwnerAnswer);
    for (;;) {
      while (XCheckTypedWindowEvent(dpy, win, type, &out)) {
        if (type != PropertyNotify) return true;
        if (out.xproperty.atom == atom && out.xproperty.state == state) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
      if (left <= 0ms) return false;
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 50)));
      XEventsQueued(dpy, QueuedAfterReading);
    }
  }

  int wake_[2] = {-1, -1};
  std::mutex lock_;
  std::condition_variable caught_up_;
  bool running_ = false;
  Seen seen_;
  std::uint64_t asked_ = 0;
  std::uint64_t answered_ = 0;
  std::uint64_t answered_seen_ = 0;  // the watch thread's own copy
  std::jthread thread_;
};

}  // namespace

PrimarySelection& system_primary_selection() {
  static X11PrimarySelection primary;
  return primary;
}

}  // namespace corvanth::os
