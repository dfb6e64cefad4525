// PRIMARY on X11, for the quiet read (the freshness rule is in
// os/primary_selection.h, beside primary_is_fresh).
//
// A watch thread ("corvanth-prim") keeps, on a connection of its own, the
// server times the rule compares: PRIMARY's owner changes (XFixes) with the
// application window active at each, the active window's changes
// (_NET_ACTIVE_WINDOW on the root; the program's own windows set apart),
// the last button press anywhere and the user's presses in application
// windows (XInput 2.2 raw events, which need no grab and come during
// anyone's grab too): a key goes to the active window; a click to the
// active window when it lands inside it, or to the window it made active
// when it landed inside that one. Each press notes whether it may have
// ended a selection (a key without Shift held; a click whose release came
// within a few pixels of its press and that did not follow another at
// once); a click that dragged, followed another at once or had Shift held
// is a selecting gesture, which the rule counts as a claim of PRIMARY in
// that window. Before the rule is applied the reader asks the watch to catch up
// (a round trip on its connection), so an owner change the server made
// before the read is never missed. The text itself is converted on the reading thread's own
// connection into a window made for the read: UTF8_STRING, INCR included,
// stopped at the byte limit and at the deadline. The clipboard keeps the
// person's contents through it: some owners take CLIPBOARD on a conversion
// of PRIMARY.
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
#include <cstdlib>
#include <deque>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "os/clipboard.h"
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
// The longest wait for the clipboard to ask for its contents ahead of a
// conversion, and how long after it a take of the clipboard is undone.
constexpr auto kClipboardAside = 150ms;
constexpr auto kClipboardWatch = 500ms;

std::chrono::milliseconds left(SteadyClock::time_point deadline) {
  return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()));
}

// Presses kept to find a window's last one that was not a shortcut's.
constexpr std::size_t kInputsKept = 64;
// A click this long before a window became active may be the click that
// activated it.
constexpr std::uint64_t kActivatingClickMs = 1000;
// A click this soon after the last one is a double or triple click; a
// release this far from its press on either axis ends a drag.
constexpr std::uint64_t kMultiClickMs = 500;
constexpr int kDragPixels = 5;

// A raw input event's facts.
struct Raw {
  int type = 0;
  int detail = 0;
  std::uint64_t time = 0;
  bool repeat = false;
  int x = 0, y = 0;  // buttons: the pointer on the root when the event was read
};

// One press of the user's in an application window: a key while it was
// active, a click inside it while it was active or that made it active.
struct Input {
  std::uint64_t time = 0;
  ::Window window = None;
  bool may_deselect = false;
  bool button_down = false;  // a button press whose release has not come
  int x = 0, y = 0;          // a button press's pointer
  bool left_click = false;   // a press of the left button

  // A drag once released, a double or triple click, a Shift+click.
  bool selects() const { return left_click && !may_deselect; }
};

// The last button press anywhere, for the window it may have activated.
struct Click {
  std::uint64_t time = 0;
  int x = 0, y = 0;
  bool counted = false;  // in the application window then active, or in the program's own
  bool left = false;     // of the left button
};

// What the watch knows, in server milliseconds.
struct Seen {
  ::Window owner = None;
  std::uint64_t owner_since = 0;
  ::Window selected_in = None;  // the application window active when the owner took PRIMARY
  ::Window active = None;       // the active window when it is not the program's own
  bool own_active = false;      // one of the program's own windows is active now
  std::uint64_t last_press = 0;
  std::optional<Click> last_click;
  std::deque<Input> inputs;  // newest last; a click that activated a window may come after newer ones
  std::uint64_t dropped = 0;  // the newest press no longer kept

  // The newest press in `window` that was not one of the program's
  // shortcuts (whose key X gives to this program alone); none when there is none.
  const Input* last_input(::Window window) const {
    const Input* last = nullptr;
    for (const Input& input : inputs) {
      if (input.window != window || x11::was_shortcut_press(static_cast<Time>(input.time))) continue;
      if (!last || input.time >= last->time) last = &input;
    }
    return last;
  }
  void add(const Input& input) {
    inputs.push_back(input);
    if (inputs.size() <= kInputsKept) return;
    dropped = std::max(dropped, inputs.front().time);
    inputs.pop_front();
  }
};

// The keycodes that Shift stands on, and those of every modifier key:
// pressing one alone changes no selection.
struct ModifierKeys {
  std::array<bool, 256> any{};
  std::array<bool, 256> shift{};
};

ModifierKeys modifier_keys(Display* dpy) {
  ModifierKeys keys;
  if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[i];
      if (code == 0) continue;
      keys.any[code] = true;
      if (i / map->max_keypermod == ShiftMapIndex) keys.shift[code] = true;
    }
    XFreeModifiermap(map);
  }
  return keys;
}

// Emacs takes PRIMARY again when its region ends, with the old text: by
// either WM_CLASS value or its program.
bool retakes_on_deselect(Display* dpy, ::Window window) {
  const auto is_emacs = [](std::string name) {
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name == "emacs" || name.starts_with("emacs-");
  };
  const x11::WindowFacts facts = x11::read_window_facts(dpy, window);
  return is_emacs(facts.class_name) || is_emacs(facts.instance_name) || is_emacs(facts.program);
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
    const auto window = static_cast<::Window>(foreground);
    PrimaryFacts facts;
    std::tie(facts.owner_process, facts.foreground_process) = x11::client_processes(dpy, seen->owner, window);
    facts.owner_since = seen->owner_since;
    facts.gesture_began = seen->last_press;
    facts.taken_in_foreground = seen->selected_in == window;
    facts.foreground_is_active = !seen->own_active && seen->active == window;
    if (const Input* last = seen->last_input(window)) {
      facts.last_input = last->time;
      facts.last_input_may_deselect = last->may_deselect;
      facts.last_input_selects = last->selects();
    }
    // Too many presses since to know whether one was in this window.
    if (seen->dropped >= seen->owner_since && seen->dropped + 1 > facts.last_input) {
      facts.last_input = seen->dropped + 1;
      facts.last_input_selects = false;
    }
    if (!primary_is_fresh(facts, cause)) return std::nullopt;
    // Asked only where it decides: a round trip for the window's facts.
    if (cause == ReadCause::Shortcut && facts.last_input_may_deselect) {
      facts.owner_retakes_on_deselect = retakes_on_deselect(dpy, static_cast<::Window>(foreground));
      if (!primary_is_fresh(facts, cause)) return std::nullopt;
    }
    // Some owners answer the conversion by taking CLIPBOARD with the same
    // text (a word processor does): the clipboard keeps the person's
    // contents through it (Clipboard::keep_through_conversion).
    Clipboard& clipboard = system_clipboard();
    const bool watched =
        clipboard.keep_through_conversion(facts.owner_process, seen->owner, std::min(kClipboardAside, left(deadline)));
    auto text = convert(dpy, max_bytes, deadline);
    if (watched) clipboard.conversion_ended(kClipboardWatch);
    return text;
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
    int fixes_event = 0, fixes_error = 0;
    int xi_opcode = 0, xi_event = 0, xi_error = 0;
    // 2.1 and later deliver raw events during a grab too (the button's own
    // while it is held, a window manager's, a menu's); 2.0 drops them.
    int major = 2, minor = 2;
    const bool fixes = XFixesQueryExtension(dpy, &fixes_event, &fixes_error);
    const bool xi = XQueryExtension(dpy, "XInputExtension", &xi_opcode, &xi_event, &xi_error) &&
                    XIQueryVersion(dpy, &major, &minor) == Success;
    if (!fixes) {
      x11::forget_connection(dpy);
      XCloseDisplay(dpy);
      return;
    }
    XSelectInput(dpy, root, PropertyChangeMask);
    XFixesSelectSelectionInput(dpy, root, primary,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    if (xi) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawButtonRelease);
      XISetMask(bits, XI_RawKeyPress);
      XISetMask(bits, XI_RawKeyRelease);
      XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
      XISelectEvents(dpy, root, &mask, 1);
    }
    const ModifierKeys modifiers = modifier_keys(dpy);
    std::array<bool, 256> shift_down{};
    std::uint64_t last_click = 0;
    bool button_held = false;  // the last button pressed is still down
    const auto pointer = [&](int& x, int& y) {
      ::Window root_back = None, child = None;
      int wx = 0, wy = 0;
      unsigned mask = 0;
      if (!XQueryPointer(dpy, root, &root_back, &child, &x, &y, &wx, &wy, &mask)) x = y = 0;
    };
    // Whether the root point lies in the window (its client area: a click on
    // the frame's title bar selects nothing away).
    const auto inside = [&](::Window window, int x, int y) {
      if (window == None) return false;
      ::Window child = None;
      int left = 0, top = 0;
      ::Window root_back = None;
      int gx = 0, gy = 0;
      unsigned width = 0, height = 0, border = 0, depth = 0;
      if (!XTranslateCoordinates(dpy, window, root, 0, 0, &left, &top, &child) ||
          !XGetGeometry(dpy, window, &root_back, &gx, &gy, &width, &height, &border, &depth)) {
        return false;
      }
      return x >= left && y >= top && x < left + static_cast<int>(width) && y < top + static_cast<int>(height);
    };
    const auto own_process = static_cast<std::uint32_t>(getpid());
    // A client of ours stays ours while it is connected, and ours live as
    // long as the program: once known, no need to ask the server again.
    const auto is_own = [&](::Window window) {
      if (window == None) return false;
      if (x11::of_own_client(dpy, window)) return true;
      if (x11::client_process(dpy, window) != own_process) return false;
      x11::note_own_client(dpy, window);
      return true;
    };
    {
      std::lock_guard hold(lock_);
      const ::Window active = x11::active_window(dpy);
      seen_.own_active = is_own(active);
      if (!seen_.own_active) seen_.active = active;
      // An owner from before the start: when it was taken is not known, so
      // only a selecting gesture in its window makes it fresh.
      seen_.owner = XGetSelectionOwner(dpy, primary);
      running_ = true;
    }
    XSync(dpy, False);

    std::uint64_t asked = 0;
    while (!stop.stop_requested()) {
      while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        // A raw event's facts, taken out of its cookie, and for a button the
        // pointer's place, asked before the lock is taken.
        std::optional<Raw> raw;
        bool in_active = false;  // a press inside the active window
        if (xi && event.type == GenericEvent && event.xcookie.extension == xi_opcode) {
          if (XGetEventData(dpy, &event.xcookie)) {
            const auto* data = static_cast<const XIRawEvent*>(event.xcookie.data);
            raw = Raw{event.xcookie.evtype, data->detail, data->time, (data->flags & XIKeyRepeat) != 0};
            XFreeEventData(dpy, &event.xcookie);
          }
          if (raw && (raw->type == XI_RawButtonPress || raw->type == XI_RawButtonRelease)) pointer(raw->x, raw->y);
          if (raw && raw->type == XI_RawButtonPress) {
            ::Window active = None;
            {
              std::lock_guard hold(lock_);
              if (!seen_.own_active) active = seen_.active;
            }
            in_active = inside(active, raw->x, raw->y);
          }
        }
        // An application window that became active: whether the last click
        // (made before, elsewhere) landed inside it.
        ::Window now_active = None;
        bool own_now = false;
        bool clicked_into = false;
        std::uint64_t change = 0;
        if (event.type == PropertyNotify && event.xproperty.window == root && event.xproperty.atom == active_atom) {
          change = x11::note_active_window_change();
          now_active = x11::active_window(dpy);
          x11::publish_active_window(now_active, change);
          own_now = is_own(now_active);
          std::optional<Click> click;
          {
            std::lock_guard hold(lock_);
            click = seen_.last_click;
          }
          clicked_into = !own_now && click && !click->counted && event.xproperty.time >= click->time &&
                         event.xproperty.time - click->time <= kActivatingClickMs && inside(now_active, click->x, click->y);
        }
        std::lock_guard hold(lock_);
        if (event.type == fixes_event + XFixesSelectionNotify) {
          const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
          if (notify.selection != primary) continue;
          seen_.owner = notify.subtype == XFixesSetSelectionOwnerNotify ? notify.owner : None;
          seen_.owner_since = notify.selection_timestamp ? notify.selection_timestamp : notify.timestamp;
          seen_.selected_in = seen_.own_active ? None : seen_.active;
        } else if (change != 0) {
          if (own_now) {
            // The player, say: a visit that hands the focus back changes nothing.
            seen_.own_active = true;
          } else {
            // A selection made in a window earlier stands till a press in it:
            // the click that made it active is one (it may have landed in the
            // text), a switch by the keyboard or the frame is not.
            if (clicked_into && seen_.last_click) {
              // Still held, it may yet be a drag.
              seen_.add(Input{seen_.last_click->time, now_active, true, button_held, seen_.last_click->x,
                              seen_.last_click->y, seen_.last_click->left});
              seen_.last_click->counted = true;
            }
            seen_.active = now_active;
            seen_.own_active = false;
          }
        } else if (raw) {
          const bool key_code = raw->detail >= 0 && raw->detail < 256;
          const auto code = static_cast<std::size_t>(key_code ? raw->detail : 0);
          const bool shifted = std::find(shift_down.begin(), shift_down.end(), true) != shift_down.end();
          std::optional<Input> input;
          if (raw->type == XI_RawButtonPress) {
            seen_.last_press = raw->time;
            if (raw->detail < 4 || raw->detail > 7) {  // a wheel turn selects nothing away
              const bool multi = last_click != 0 && raw->time - last_click < kMultiClickMs;
              last_click = raw->time;
              button_held = true;
              const bool counted = seen_.own_active || in_active;
              seen_.last_click = Click{raw->time, raw->x, raw->y, counted, raw->detail == 1};
              if (in_active && !seen_.own_active) {
                input = Input{raw->time, seen_.active, !shifted && !multi, true, raw->x, raw->y, raw->detail == 1};
              }
            }
          } else if (raw->type == XI_RawButtonRelease) {
            if (raw->detail < 4 || raw->detail > 7) button_held = false;
            // The newest press still down: one released far from where it went down was a drag.
            for (auto it = seen_.inputs.rbegin(); it != seen_.inputs.rend(); ++it) {
              if (!it->button_down) continue;
              it->button_down = false;
              if (std::abs(raw->x - it->x) >= kDragPixels || std::abs(raw->y - it->y) >= kDragPixels) {
                it->may_deselect = false;
              }
              break;
            }
          } else if (raw->type == XI_RawKeyPress && key_code) {
            if (modifiers.shift[code]) shift_down[code] = true;
            if (!raw->repeat && !modifiers.any[code] && !seen_.own_active && seen_.active != None) {
              input = Input{raw->time, seen_.active, !shifted};
            }
          } else if (raw->type == XI_RawKeyRelease && key_code) {
            shift_down[code] = false;
          }
          if (input) seen_.add(*input);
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
      // No time-out: a question and the stop both poke the wake pipe.
      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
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
