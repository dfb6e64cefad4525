#include "os/x11/clipboard_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/selection_targets.h"
#include "os/x11/connection.h"
#include "os/x11/window_facts.h"

namespace corvanth::os::x11 {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a wait on another client may go without any progress.
constexpr auto kStall = 1000ms;
// How long an outgoing incremental transfer may wait for its requestor.
constexpr auto kOutgoingStall = 5000ms;
// Incoming conversions land in one of these properties of our window; after a
// transfer was abandoned mid-way the next one is used, so that a late chunk of
// the old transfer cannot mix into the new one.
constexpr int kReceiveProperties = 4;
// How long the clipboard manager may take to save what we own, at exit.
constexpr auto kManagerSave = 1500ms;
// How long an application's text is waited for when it took the clipboard
// back after a read by copying (keep_restored_from_retakes).
constexpr auto kRetakeRead = 250ms;
// Keeping the clipboard through a conversion of PRIMARY
// (keep_through_conversion): the owner's list of targets is waited for this
// long; everything set aside comes within this long and holds at most this
// much (a clipboard that does not is not kept, nor asked for again until
// it changes); an owner offering more targets than this is not asked; this
// many clients that took nothing are remembered.
constexpr auto kAsideTargets = 100ms;
constexpr auto kAsideGather = 1000ms;
constexpr std::size_t kAsideBudget = std::size_t{64} << 20;
constexpr std::size_t kAsideMostTargets = 64;
constexpr std::size_t kHarmlessKept = 64;

std::vector<long> unpack32(std::string_view bytes) {
  std::vector<long> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + 4 * i, 4);
    out[i] = static_cast<long>(value);
  }
  return out;
}

// The data of an incoming transfer, chunk by chunk.
struct Received {
  static constexpr std::size_t kBlock = std::size_t{4} << 20;
  // Without the owner's size the first buffer is reserved to the budget up
  // to this much: only the pages written are ever taken, and the data needs
  // no second copy to be joined.
  static constexpr std::size_t kReserveUpTo = std::size_t{256} << 20;
  std::vector<std::string> blocks;
  std::size_t size = 0;

  Received(std::size_t expected, std::size_t budget) {
    try {
      if (expected > 0) {
        blocks.emplace_back().reserve(expected);
      } else if (budget <= kReserveUpTo) {
        blocks.emplace_back().reserve(budget);
      }
    } catch (const std::bad_alloc&) {
      blocks.clear();  // then block by block
    }
  }
  void append(std::string_view piece) {
    if (blocks.empty() || blocks.back().size() + piece.size() > blocks.back().capacity()) {
      blocks.emplace_back().reserve(std::max(kBlock, piece.size()));
    }
    blocks.back().append(piece);
    size += piece.size();
  }
  // The whole data; each block is let go once it is copied.
  std::string join() {
    if (blocks.size() == 1) {
      std::string& only = blocks.front();
      // A buffer reserved far beyond what came is given back.
      if (only.capacity() > 2 * only.size() + kBlock) only.shrink_to_fit();
      return std::move(only);
    }
    std::string out;
    out.reserve(size);
    for (auto& block : blocks) {
      out += block;
      std::string().swap(block);
    }
    return out;
  }
};

}  // namespace

struct X11Clipboard::State {
  struct Target {
    Atom type = None;
    int format = 8;
    std::shared_ptr<const std::string> data;
  };
  struct Outgoing {
    Window requestor;
    Atom property;
    Target target;
    std::size_t offset = 0;
    Clock::time_point last;
  };

  Display* dpy = nullptr;
  Window win = None;
  Atom selection = None, targets = None, multiple = None, timestamp = None, incr = None, utf8 = None,
       atom_pair = None, time_probe = None, integer = None;
  Atom receive[kReceiveProperties] = {};
  int receive_index = 0;
  int fixes_event = 0;
  int xi_opcode = 0;  // 0: the server has no XInput 2.1, which raw events need
  std::size_t chunk = 0;

  std::atomic<std::uint32_t> sequence{1};
  bool owner_gone = false;  // set by XFixes while a conversion waits

  bool owner = false;
  Time owned_since = CurrentTime;
  std::vector<std::pair<Atom, Target>> served;
  std::vector<std::pair<Atom, Target>> pending;
  // The protocol's own targets that TARGETS names with the served ones
  // (TARGETS always among them); a write names all three unless told
  // otherwise (name_protocol_targets).
  std::vector<Atom> named;
  std::optional<std::vector<Atom>> pending_named;
  bool writing = false;
  std::map<Atom, std::pair<Atom, int>> seen_types;  // target -> (type, format) of the last read
  std::vector<Outgoing> outgoing;

  std::uint32_t guard_process = 0;
  Clock::time_point guard_started;
  Clock::time_point guard_until;

  // The watch for an application that takes the clipboard back with its
  // last copy when its window gets the focus (keep_restored_from_retakes):
  // its process and that window, the start of the text it copied for the
  // read, when the window last got the focus, and whether the person has
  // pressed a key or a mouse button since. Its FocusIn events and the raw
  // presses, asked for while the watch stands, come on this connection in
  // the server's order, ahead of the owner change they lead to.
  std::uint32_t retake_process = 0;
  Window retake_window = None;
  std::string retake_text;
  bool retake_whole = false;
  Clock::duration retake_within{};
  std::optional<Clock::time_point> focused_at;
  bool pressed_since_focus = false;
  bool checking_retake = false;

  // Raw presses are asked of the server only while a watch can still use
  // them (update_raw_presses): typing elsewhere wakes nothing otherwise.
  bool raw_presses = false;

  // What a conversion of PRIMARY may cost the person (keep_through_conversion):
  // every data target of the clipboard, asked of its owner ahead of the
  // conversion into properties of a window of their own, and answered
  // while the conversion goes on.
  struct Aside {
    Atom target = None;
    Atom property = None;
    bool incremental = false;  // its INCR transfer is under way
    bool done = false;
    Atom type = None;
    int format = 8;
    std::string bytes;
  };
  struct Conversion {
    std::uint32_t process = 0;  // the PRIMARY owner's
    std::uint64_t client = 0;   // and its client (the resource ids' base)
    std::uint32_t sequence = 0;  // the clipboard's, when its contents were asked for
    std::vector<Aside> asides;
    std::size_t size = 0;
    Clock::time_point gather_until;
    // Once every answer came: the contents to put back, and the protocol
    // targets their owner named.
    bool gathered = false;
    std::vector<std::pair<Atom, Target>> kept;
    std::vector<Atom> named;
    bool taken = false;    // the process took the clipboard; put back once gathered
    bool pressed = false;  // the person pressed a key or a button: later takes are theirs
    std::optional<Clock::time_point> until;  // the watch's end, once the conversion ended
  };
  std::optional<Conversion> conversion;
  // Set as the program quits: a gather under way gives up at once.
  std::atomic<bool> quitting{false};
  // The contents (by sequence number) whose targets or data did not come
  // within the time or the budget: not asked for again.
  std::optional<std::uint32_t> unkept_sequence;
  Window aside_win = None;
  std::vector<Atom> aside_properties;  // CORVANTH_ASIDE_<n>
  std::vector<Atom> no_data;           // the targets that are no data (os/selection_targets.h)
  std::uint64_t client_mask = 0;       // the bits of a resource id its client chose
  // Clients that took nothing after a conversion, newest last; asked from
  // the reading thread too.
  std::mutex harmless_lock;
  std::deque<std::pair<std::uint32_t, std::uint64_t>> harmless;

  std::uint32_t targets_sequence = 0;
  std::vector<Atom> targets_cache;

  // The processes (0: unknown) that fetched data from what we last wrote;
  // the first few are enough to tell a paste target.
  static constexpr std::size_t kFetchesKept = 64;
  std::vector<std::uint32_t> fetched;
  void note_fetch(Window requestor) {
    if (fetched.size() < kFetchesKept) fetched.push_back(client_process(requestor));
  }

  // Every read ends by then, progress or not (limit_reads).
  Clock::time_point reads_until = Clock::time_point::max();
  // The end of the next wait on an owner: a second without progress, or
  // the reads' limit, whichever comes first.
  Clock::time_point next_wait_end() const { return std::min(Clock::now() + kStall, reads_until); }

  Atom property() const { return receive[receive_index]; }
  void abandon_property() { receive_index = (receive_index + 1) % kReceiveProperties; }

  // --- waiting -------------------------------------------------------------

  // Waits for an event that `match` accepts, handling every other event on
  // the way. False at the deadline, or when the owner went away (if asked).
  template <class Match>
  bool wait_for(Match match, XEvent& out, Clock::time_point deadline, bool stop_if_owner_gone) {
    for (;;) {
      while (XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (match(event)) {
          out = event;
          return true;
        }
        handle(event);
        if (stop_if_owner_gone && owner_gone) return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 100)));
    }
  }

  void drain() {
    while (XPending(dpy)) {
      XEvent event;
      XNextEvent(dpy, &event);
      handle(event);
    }
  }

  // A fresh server timestamp: append nothing to a property of our own window
  // and read the time of the PropertyNotify.
  Time server_time() {
    XChangeProperty(dpy, win, time_probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    const bool got = wait_for(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == time_probe;
        },
        event, Clock::now() + kStall, false);
    return got ? event.xproperty.time : CurrentTime;
  }

  // --- owning --------------------------------------------------------------

  void take_ownership() {
    const Time now = server_time();
    if (served.empty()) {
      // What an empty clipboard is on X11: nobody owns it.
      XSetSelectionOwner(dpy, selection, None, now);
      owner = false;
      return;
    }
    XSetSelectionOwner(dpy, selection, win, now);
    owner = XGetSelectionOwner(dpy, selection) == win;
    owned_since = now;
  }

  std::uint32_t client_process(Window window) { return x11::client_process(dpy, window); }

  // --- serving -------------------------------------------------------------

  const Target* served_target(Atom target) const {
    for (const auto& [atom, t] : served) {
      if (atom == target) return &t;
    }
    return nullptr;
  }

  void put_property(Window requestor, Atom property, Atom type, int format, std::string_view bytes) {
    if (format == 32) {
      const auto longs = unpack32(bytes);
      XChangeProperty(dpy, requestor, property, type, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(longs.data()), static_cast<int>(longs.size()));
    } else {
      XChangeProperty(dpy, requestor, property, type, format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size() / static_cast<std::size_t>(format / 8)));
    }
  }

  // What TARGETS answers: the protocol targets named, then the data's.
  std::vector<Atom> offered() const {
    std::vector<Atom> atoms = named;
    for (const auto& [atom, t] : served) atoms.push_back(atom);
    return atoms;
  }

  // Writes one target for a requestor; large data starts an INCR transfer
  // unless `incremental` is false (inside MULTIPLE).
  bool write_target(Window requestor, Atom property, Atom target, bool incremental) {
    if (target == targets) {
      std::vector<long> atoms;
      for (const Atom atom : offered()) atoms.push_back(static_cast<long>(atom));
      XChangeProperty(dpy, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      return true;
    }
    if (target == timestamp) {
      const long time = static_cast<long>(owned_since);
      XChangeProperty(dpy, requestor, property, integer, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      return true;
    }
    const Target* t = served_target(target);
    if (!t) return false;
    if (t->data->size() <= chunk) {
      put_property(requestor, property, t->type, t->format, *t->data);
      return true;
    }
    if (!incremental) return false;
    XSelectInput(dpy, requestor, PropertyChangeMask);
    const long size = static_cast<long>(t->data->size());
    XChangeProperty(dpy, requestor, property, incr, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                    1);
    outgoing.push_back({requestor, property, *t, 0, Clock::now()});
    return true;
  }

  void serve(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Obsolete requestors name no property: the target's name is used.
    const Atom property = request.property == None ? request.target : request.property;
    const bool in_time = request.time == CurrentTime || owned_since == CurrentTime || request.time >= owned_since;
    if (owner && request.selection == selection && in_time) {
      const std::size_t transfers = outgoing.size();
      if (request.target == multiple) {
        if (serve_multiple(request.requestor, property)) reply.xselection.property = property;
      } else if (write_target(request.requestor, property, request.target, true)) {
        reply.xselection.property = property;
      }
      // Data handed over whole; an incremental transfer counts at its end.
      if (reply.xselection.property != None && request.target != targets && request.target != timestamp &&
          outgoing.size() == transfers) {
        note_fetch(request.requestor);
      }
    }
    XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
    XFlush(dpy);
  }

  // MULTIPLE: the requestor's property holds (target, property) pairs; each
  // pair we cannot convert gets its property replaced by None.
  bool serve_multiple(Window requestor, Atom property) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, requestor, property, 0, 1 << 16, False, atom_pair, &type, &format, &items, &after,
                           &data) != Success ||
        !data || format != 32) {
      if (data) XFree(data);
      return false;
    }
    std::vector<long> pairs(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
    XFree(data);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (!write_target(requestor, static_cast<Atom>(pairs[i + 1]), static_cast<Atom>(pairs[i]), false)) {
        pairs[i + 1] = None;
      }
    }
    XChangeProperty(dpy, requestor, property, atom_pair, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }

  // The requestor deleted the property: the next chunk, or the empty end.
  void advance_outgoing(const XPropertyEvent& event) {
    for (auto it = outgoing.begin(); it != outgoing.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      const std::string& data = *it->target.data;
      const std::size_t step = std::min(chunk, data.size() - it->offset);
      put_property(it->requestor, it->property, it->target.type, it->target.format,
                   std::string_view(data).substr(it->offset, step));
      XFlush(dpy);
      if (step == 0) {
        const Window requestor = it->requestor;
        note_fetch(requestor);
        outgoing.erase(it);
        forget_requestor(requestor);
      } else {
        it->offset += step;
        it->last = Clock::now();
      }
      return;
    }
  }

  void forget_requestor(Window requestor) {
    const bool still = std::any_of(outgoing.begin(), outgoing.end(),
                                   [&](const Outgoing& o) { return o.requestor == requestor; });
    if (!still) XSelectInput(dpy, requestor, NoEventMask);
  }

  // How long the thread may sleep before a transfer stalls or a watch's
  // time runs out: -1 (till woken) while neither is under way, so an idle
  // clipboard never wakes on a timer.
  int until_next_deadline_ms() const {
    std::optional<Clock::time_point> next;
    const auto sooner = [&](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
    for (const Outgoing& transfer : outgoing) sooner(transfer.last + kOutgoingStall);
    if (retake_listening()) sooner(*focused_at + retake_within);
    if (conversion && conversion->until) sooner(*conversion->until);
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, kOutgoingStall.count() + 1));
  }

  // The watches whose time ran out: the conversion's ends (a client that
  // took nothing in it is not watched again), the retake watch stops
  // listening to presses.
  void expire_watches() {
    if (conversion && conversion->until && Clock::now() >= *conversion->until) {
      end_conversion(!conversion->taken && !conversion->pressed);
    }
    update_raw_presses();
  }

  void expire_outgoing() {
    const auto now = Clock::now();
    for (auto it = outgoing.begin(); it != outgoing.end();) {
      if (now - it->last > kOutgoingStall) {
        const Window requestor = it->requestor;
        it = outgoing.erase(it);
        forget_requestor(requestor);
      } else {
        ++it;
      }
    }
  }

  // --- events --------------------------------------------------------------

  void handle(const XEvent& event) {
    if (event.type == fixes_event + XFixesSelectionNotify) {
      const auto& fixes = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (fixes.selection != selection) return;
      sequence.fetch_add(1);
      if (fixes.subtype != XFixesSetSelectionOwnerNotify) {
        owner_gone = true;
        end_conversion(false);
      } else if (fixes.owner != win && fixes.owner != None) {
        if (!conversion_took(fixes.owner) && !keep_if_guarded(fixes.owner)) keep_if_retaken(fixes.owner);
      } else if (fixes.owner == None) {
        stop_retake_watch();  // emptied: what was put back is gone
        end_conversion(false);
      }
      return;
    }
    if (event.type == FocusIn) {
      // The focus moving inside the window is no activation.
      if (event.xfocus.window == retake_window && event.xfocus.detail != NotifyPointer &&
          event.xfocus.detail != NotifyInferior) {
        focused_at = Clock::now();
        pressed_since_focus = false;
        update_raw_presses();
      }
      return;
    }
    if (event.type == GenericEvent && xi_opcode != 0 && event.xcookie.extension == xi_opcode) {
      if (person_pressed(event.xcookie)) on_press();
      return;
    }
    switch (event.type) {
      case SelectionRequest:
        serve(event.xselectionrequest);
        break;
      case SelectionClear:
        if (event.xselectionclear.selection == selection && event.xselectionclear.window == win) owner = false;
        break;
      case PropertyNotify:
        if (event.xproperty.window != win && event.xproperty.state == PropertyDelete) advance_outgoing(event.xproperty);
        break;
      default:
        break;
    }
  }

  // Whether the X server saw keyboard or pointer input after `since` (the
  // screen saver extension's idle time). Unknown counts as no.
  bool user_acted_since(Clock::time_point since) const {
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(dpy, &event_base, &error_base)) return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return false;
    bool acted = false;
    if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info)) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
      acted = static_cast<long long>(info->idle) < elapsed;
    }
    XFree(info);
    return acted;
  }

  // Another client took the selection after we put the user's clipboard
  // back: when that is the application that was asked to copy, within the
  // guard, put it back again. True when it did.
  bool keep_if_guarded(Window new_owner) {
    if (guard_process == 0 || Clock::now() > guard_until) return false;
    if (client_process(new_owner) != guard_process) return false;
    // A key press or click since the restore may be the user's own copy in
    // that application: theirs wins, the guard stands down.
    if (user_acted_since(guard_started)) {
      guard_process = 0;
      return false;
    }
    owner = false;
    take_ownership();
    return true;
  }

  // Without raw input a copy the person makes in that window at once could
  // not be told from a retake, and would be undone: then no watch starts.
  void start_retake_watch(std::uint32_t process, Window window, std::string copied, bool whole,
                          Clock::duration within) {
    stop_retake_watch();
    if (xi_opcode == 0) return;
    retake_process = process;
    retake_window = window;
    retake_text = std::move(copied);
    retake_whole = whole;
    retake_within = within;
    focused_at.reset();
    pressed_since_focus = false;
    // Our own mask on another client's window: it changes nothing for that
    // client. A window already gone costs an error, which is let pass.
    // Presses are listened to from its FocusIn on (update_raw_presses).
    XSelectInput(dpy, window, FocusChangeMask);
    XFlush(dpy);
  }

  void stop_retake_watch() {
    if (retake_process == 0) return;
    retake_process = 0;
    std::string().swap(retake_text);
    XSelectInput(dpy, retake_window, NoEventMask);
    retake_window = None;
    focused_at.reset();
    update_raw_presses();
    XFlush(dpy);
  }

  // Whether a press now would change what the retake watch does: from the
  // window's FocusIn until the first press after it, or the end of the time
  // after the focus in which a take counts as a retake.
  bool retake_listening() const {
    return retake_process != 0 && focused_at && !pressed_since_focus && Clock::now() - *focused_at <= retake_within;
  }

  // Asks the server for raw presses while a watch can use one, and stops
  // asking once none can. Selected at the FocusIn, they miss a press the
  // server took in the moment before the selection reached it (this
  // thread's answer to the FocusIn, well under a millisecond); a conversion
  // selects them before it is asked, and misses none.
  void update_raw_presses() {
    if (xi_opcode == 0) return;
    const bool wanted = retake_listening() || (conversion && !conversion->pressed);
    if (wanted == raw_presses) return;
    raw_presses = wanted;
    select_raw_presses(wanted);
    XFlush(dpy);
  }

  // The person pressed a key or a mouse button: a copy the application
  // makes from now on is theirs. A take that came before the press is still
  // put back.
  void on_press() {
    pressed_since_focus = true;
    if (conversion) {
      conversion->pressed = true;
      if (!conversion->taken) end_conversion(false);
    }
    update_raw_presses();
  }

  // Raw key and button presses of the master devices, heard whichever
  // window has the focus or a grab; releases and motion are not asked for.
  void select_raw_presses(bool on) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
      XISetMask(bits, XI_RawKeyPress);
      XISetMask(bits, XI_RawButtonPress);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  }

  // Whether a raw event is the person's press of a key or a mouse button:
  // not a wheel's turn or a held key's repeat. The keys this program
  // injects all come outside a watch: the read's copy keys before it
  // starts, and every later copy or paste opens the clipboard, which ends it.
  bool person_pressed(XGenericEventCookie cookie) {
    if (!XGetEventData(dpy, &cookie)) return false;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    bool pressed = false;
    if (cookie.evtype == XI_RawButtonPress) {
      pressed = raw->detail < 4 || raw->detail > 7;
    } else if (cookie.evtype == XI_RawKeyPress) {
      pressed = (raw->flags & XIKeyRepeat) == 0;
    }
    XFreeEventData(dpy, &cookie);
    return pressed;
  }

  // Another client took the selection while the watch for retakes stands:
  // when it is the application that copied for the read, whose window has
  // just got the focus with no key or button pressed since (the click or
  // the keys that brought the focus were pressed before it), and it offers
  // the very text read, it put its last copy back on being activated, and
  // what we put back is taken again (as often as it does so). Anything else
  // is a new copy that stands, the person's own among them, and ends the
  // watch.
  void keep_if_retaken(Window new_owner) {
    if (retake_process == 0 || checking_retake) return;
    const bool just_focused = focused_at && !pressed_since_focus && Clock::now() - *focused_at <= retake_within;
    if (!just_focused || client_process(new_owner) != retake_process || !offers_retake_text()) {
      stop_retake_watch();
      return;
    }
    owner = false;
    take_ownership();
  }

  // Whether the owner's text is the text read for the copy.
  bool offers_retake_text() {
    checking_retake = true;
    const auto limit = reads_until;
    reads_until = std::min(reads_until, Clock::now() + kRetakeRead);
    const ClipboardRead read = convert(utf8, retake_text.size() + 1, true);
    reads_until = limit;
    checking_retake = false;
    if (read.outcome != ClipboardRead::Outcome::Read) return false;
    if (retake_whole) return !read.longer && read.bytes == retake_text;
    return std::string_view(read.bytes).substr(0, retake_text.size()) == retake_text;
  }

  // --- keeping the clipboard through a conversion of PRIMARY ----------------
  //
  // Some owners of PRIMARY answer its conversion by taking CLIPBOARD with the
  // same text. The person's clipboard is gone the moment they do, so it is
  // asked of its owner before the conversion: every data target at once,
  // into properties of a window of their own, and the server has taken all
  // those requests before the conversion is asked, so the owner answers
  // them ahead of the SelectionClear the conversion may bring it. While the
  // conversion goes on the answers come in (gather_conversion); a take by
  // the PRIMARY owner's process before the person presses anything has
  // them put back. A client that took nothing is not watched again.

  bool is_harmless(std::uint32_t process, std::uint64_t client) {
    std::lock_guard hold(harmless_lock);
    return std::find(harmless.begin(), harmless.end(), std::pair{process, client}) != harmless.end();
  }

  void remember_harmless(std::uint32_t process, std::uint64_t client) {
    std::lock_guard hold(harmless_lock);
    if (std::find(harmless.begin(), harmless.end(), std::pair{process, client}) != harmless.end()) return;
    harmless.emplace_back(process, client);
    if (harmless.size() > kHarmlessKept) harmless.pop_front();
  }

  // The owner's TARGETS, within `limit`; kept while its ownership stands.
  std::vector<Atom> owner_targets_within(Clock::duration limit) {
    const std::uint32_t now = sequence.load();
    if (targets_sequence == now && !targets_cache.empty()) return targets_cache;
    const auto limit_before = reads_until;
    reads_until = std::min(reads_until, Clock::now() + limit);
    std::vector<Atom> atoms = owner_targets();
    reads_until = limit_before;
    if (!atoms.empty()) {
      targets_cache = atoms;
      targets_sequence = now;
    }
    return atoms;
  }

  // Asks for every data target of the clipboard ahead of a conversion by
  // `process`; returns once the server has taken the requests. Nothing
  // stands when the owner's targets did not come, or were too many.
  void start_conversion(std::uint32_t process, std::uint64_t client) {
    drain();
    // Another conversion of the same client's just before, with the
    // clipboard as it was then: what it set aside stands for this one too.
    if (conversion && conversion->process == process && conversion->client == client &&
        conversion->sequence == sequence.load() && conversion->gathered && !conversion->pressed &&
        !conversion->taken) {
      conversion->until = Clock::now() + kAsideGather + kAsideGather;  // conversion_ended names the watch's own end
      return;
    }
    end_conversion(false);
    if (unkept_sequence == sequence.load()) return;
    Conversion guard;
    guard.process = process;
    guard.client = client;
    guard.sequence = sequence.load();
    const auto now = Clock::now();
    guard.gather_until = now + kAsideGather;
    guard.until = guard.gather_until + kAsideGather;  // conversion_ended names the watch's own end
    if (owner) {
      guard.kept = served;
      guard.named = named;
      guard.gathered = true;
    } else if (XGetSelectionOwner(dpy, selection) == None) {
      guard.gathered = true;  // an empty clipboard is put back as nobody owning it
    } else {
      const std::vector<Atom> offered = owner_targets_within(kAsideTargets);
      if (offered.empty()) {
        unkept_sequence = guard.sequence;  // an owner this slow is not waited for at every read
        return;
      }
      for (const Atom atom : offered) {
        if (atom == targets || atom == timestamp || atom == multiple) {
          if (std::find(guard.named.begin(), guard.named.end(), atom) == guard.named.end()) guard.named.push_back(atom);
          continue;
        }
        if (atom == None || std::find(no_data.begin(), no_data.end(), atom) != no_data.end()) continue;
        if (std::any_of(guard.asides.begin(), guard.asides.end(), [&](const Aside& a) { return a.target == atom; }))
          continue;
        if (guard.asides.size() == aside_properties.size()) return;
        guard.asides.push_back(Aside{atom, aside_properties[guard.asides.size()]});
      }
      if (std::find(guard.named.begin(), guard.named.end(), targets) == guard.named.end())
        guard.named.insert(guard.named.begin(), targets);
      if (aside_win == None) {
        aside_win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(dpy, aside_win, PropertyChangeMask);
      }
      for (const Aside& aside : guard.asides) {
        XDeleteProperty(dpy, aside_win, aside.property);
        XConvertSelection(dpy, selection, aside.target, aside.property, aside_win, CurrentTime);
      }
      guard.gathered = guard.asides.empty();
    }
    conversion = std::move(guard);
    update_raw_presses();
    XSync(dpy, False);
  }

  bool aside_event(const XEvent& event) const {
    if (!conversion || aside_win == None) return false;
    if (event.type == SelectionNotify)
      return event.xselection.requestor == aside_win && event.xselection.selection == selection;
    return event.type == PropertyNotify && event.xproperty.window == aside_win &&
           event.xproperty.state == PropertyNewValue;
  }

  // Takes the answers in as they come, handling every other event on the
  // way, until all came, the time or the budget ran out (nothing is kept
  // then), or the watch ended; a take meanwhile is put back at the end.
  void gather_conversion() {
    while (conversion && !conversion->gathered) {
      if (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (aside_event(event)) {
          take_aside(event);
        } else {
          handle(event);
        }
        continue;
      }
      if (quitting.load()) {
        end_conversion(false);
        return;
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(conversion->gather_until - Clock::now()).count();
      if (left <= 0) {
        give_up_conversion();
        return;
      }
      pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
    if (conversion && conversion->taken) put_back_conversion();
  }

  void take_aside(const XEvent& event) {
    auto& asides = conversion->asides;
    if (event.type == SelectionNotify) {
      const auto it = std::find_if(asides.begin(), asides.end(), [&](const Aside& a) {
        return a.target == event.xselection.target && !a.done && !a.incremental;
      });
      if (it == asides.end()) return;
      if (event.xselection.property == None) {
        it->done = true;  // refused: left out, as a snapshot leaves it
      } else {
        read_aside(*it, true);
      }
    } else {
      const auto it = std::find_if(asides.begin(), asides.end(), [&](const Aside& a) {
        return a.property == event.xproperty.atom && a.incremental && !a.done;
      });
      if (it == asides.end()) return;  // an answer's own property, read at its SelectionNotify
      read_aside(*it, false);
    }
    if (!conversion) return;  // over the budget
    if (std::all_of(asides.begin(), asides.end(), [](const Aside& a) { return a.done; })) finish_gathering();
  }

  // Reads an answer's property whole and deletes it, which asks an INCR
  // owner for its next chunk; `first` for the answer itself.
  void read_aside(Aside& aside, bool first) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        get_property(aside_win, aside.property, true, 0, 0x1FFFFFFF), &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE) {
      aside.done = true;
      return;
    }
    const std::string_view piece = reply_bytes(reply.get());
    if (first && reply->type == incr) {
      std::uint32_t lower_bound = 0;
      if (reply->format == 32 && piece.size() >= 4) std::memcpy(&lower_bound, piece.data(), 4);
      if (conversion->size + lower_bound > kAsideBudget) {
        give_up_conversion();
        return;
      }
      aside.incremental = true;
      return;
    }
    if (first || aside.type == None) {
      aside.type = reply->type;
      aside.format = reply->format;
    }
    aside.bytes.append(piece);
    conversion->size += piece.size();
    if (first || piece.empty()) aside.done = true;
    if (conversion->size > kAsideBudget) give_up_conversion();
  }

  // Every answer came: what a take is answered with, in the owner's order.
  void finish_gathering() {
    Conversion& guard = *conversion;
    for (Aside& aside : guard.asides) {
      if (aside.bytes.empty()) continue;  // nothing to serve, as a snapshot leaves it out
      Target t;
      t.type = aside.type;
      t.format = aside.format;
      if (t.format != 8 && t.format != 16 && t.format != 32) t.format = 8;
      if (aside.bytes.size() % static_cast<std::size_t>(t.format / 8) != 0) t.format = 8;
      t.data = std::make_shared<const std::string>(std::move(aside.bytes));
      guard.kept.emplace_back(aside.target, std::move(t));
    }
    std::vector<Aside>().swap(guard.asides);
    guard.gathered = true;
  }

  // Another client took the clipboard while a conversion's watch stands:
  // the PRIMARY owner's process, before the person pressed anything, has
  // what was set aside put back (once it has all come). Anything else is a
  // copy that stands, and ends the watch. True when it was the former.
  bool conversion_took(Window new_owner) {
    if (!conversion) return false;
    if (conversion->pressed || client_process(new_owner) != conversion->process) {
      end_conversion(false);
      return false;
    }
    if (conversion->gathered) {
      put_back_conversion();
    } else {
      conversion->taken = true;
    }
    return true;
  }

  void put_back_conversion() {
    served = conversion->kept;
    named = conversion->named.empty() ? std::vector<Atom>{targets, timestamp, multiple} : conversion->named;
    fetched.clear();
    conversion->taken = true;
    owner = false;
    take_ownership();
    XFlush(dpy);
    // After a press, no later take is put back.
    if (conversion && conversion->pressed) end_conversion(false);
  }

  // The contents did not come in time or past the budget: nothing is kept,
  // and they are not asked for again.
  void give_up_conversion() {
    unkept_sequence = conversion->sequence;
    end_conversion(false);
  }

  void end_conversion(bool learned) {
    if (!conversion) return;
    if (learned) remember_harmless(conversion->process, conversion->client);
    const bool unanswered = std::any_of(conversion->asides.begin(), conversion->asides.end(),
                                        [](const Aside& a) { return !a.done; });
    conversion.reset();
    // Answers still to come would land in the next conversion's properties:
    // their window goes with them, and the next conversion makes another.
    if (unanswered && aside_win != None) {
      XDestroyWindow(dpy, aside_win);
      aside_win = None;
    }
    update_raw_presses();
  }

  // --- reading -------------------------------------------------------------

  // Asks the owner to convert to `target`; the SelectionNotify's property, or
  // None when the owner refused, went away or did not answer in time.
  Atom request_conversion(Atom target) {
    owner_gone = false;
    XDeleteProperty(dpy, win, property());
    XConvertSelection(dpy, selection, target, property(), win, CurrentTime);
    XFlush(dpy);
    XEvent event;
    const bool got = wait_for(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == win && e.xselection.selection == selection &&
                 e.xselection.target == target;
        },
        event, next_wait_end(), true);
    if (!got) {
      abandon_property();
      return None;
    }
    return event.xselection.property;
  }

  // One GetProperty through XCB, deleting the property when asked; nullptr
  // when the window or property is gone.
  xcb_get_property_reply_t* get_property(Window window, Atom name, bool remove, std::uint32_t offset,
                                         std::uint32_t units) {
    xcb_connection_t* c = XGetXCBConnection(dpy);
    XFlush(dpy);  // Xlib's requests before it go first
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, remove, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(name),
                            XCB_GET_PROPERTY_TYPE_ANY, offset, units),
        &error);
    std::free(error);
    return reply;
  }
  // The same on our receiving property.
  xcb_get_property_reply_t* get_property(bool remove, std::uint32_t offset, std::uint32_t units) {
    return get_property(win, property(), remove, offset, units);
  }

  // The data of a reply as the protocol carries it: 32-bit items as 4 bytes
  // each, which is how the data is kept and served again.
  static std::string_view reply_bytes(const xcb_get_property_reply_t* reply) {
    return {static_cast<const char*>(xcb_get_property_value(reply)),
            static_cast<std::size_t>(xcb_get_property_value_length(reply))};
  }

  // The whole data within `budget`, or with `prefix` its first `budget`
  // bytes: then a larger property is read only that far, and an INCR
  // transfer is left once enough has come (see leave_incremental).
  ClipboardRead convert(Atom target, std::size_t budget, bool prefix = false) {
    if (request_conversion(target) == None) return {};
    // Most answers are small: the first read takes them whole. The property
    // is deleted only once it is read (or refused), so that a larger one is
    // read on from where this one stopped. A prefix asks for one byte more
    // than it keeps, which tells whether the data goes on.
    constexpr std::uint32_t kFirstUnits = 1 << 16;
    const auto first = std::min<std::size_t>(kFirstUnits, budget / 4 + 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        get_property(false, 0, static_cast<std::uint32_t>(first)), &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE) return {};
    if (reply->type == incr) {
      std::size_t lower_bound = 0;
      if (reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
        std::uint32_t value;
        std::memcpy(&value, xcb_get_property_value(reply.get()), 4);
        lower_bound = value;
      }
      return receive_incremental(target, budget, lower_bound, prefix);
    }
    const Atom type = reply->type;
    const int format = reply->format;
    std::string_view piece = reply_bytes(reply.get());
    const std::size_t total = piece.size() + reply->bytes_after;
    if (total > budget && !prefix) {
      XDeleteProperty(dpy, win, property());
      return {ClipboardRead::Outcome::OverBudget, {}, 0};
    }
    const bool longer = total > budget;
    const std::size_t wanted = std::min(total, budget);
    std::string bytes;
    if (piece.size() >= wanted) {
      bytes.assign(piece.substr(0, wanted));
    } else {
      bytes.reserve(wanted);
      bytes.assign(piece);
      const auto offset = static_cast<std::uint32_t>(piece.size() / 4);
      reply.reset(get_property(!longer, offset, static_cast<std::uint32_t>((wanted - piece.size() + 3) / 4)));
      if (!reply || reply->type != type) return {};
      const std::string_view rest = reply_bytes(reply.get());
      bytes.append(rest.substr(0, std::min(rest.size(), wanted - bytes.size())));
    }
    // (A read to the end deleted it already; deleting again costs no trip.)
    XDeleteProperty(dpy, win, property());
    seen_types[target] = {type, format};
    if (bytes.empty()) return {};
    const std::size_t size = bytes.size();
    return {ClipboardRead::Outcome::Read, std::move(bytes), size, longer};
  }

  // A target's data, or with `prefix` its first `limit` bytes: from what we
  // serve while the clipboard is ours (no round trip, and this thread could
  // not answer one), else through a conversion.
  ClipboardRead read(Atom target, std::size_t limit, bool prefix) {
    drain();  // a SelectionClear may be waiting
    if (!owner) return convert(target, limit, prefix);
    const Target* t = served_target(target);
    if (!t || t->data->empty()) return {};
    const std::string& data = *t->data;
    if (!prefix && data.size() > limit) return {ClipboardRead::Outcome::OverBudget, {}, 0};
    const std::size_t taken = std::min(limit, data.size());
    seen_types[target] = {t->type, t->format};
    return {ClipboardRead::Outcome::Read, data.substr(0, taken), taken, taken < data.size()};
  }

  // INCR: the owner writes chunk after chunk into our property, each time
  // we delete it, and ends with an empty one. Each chunk is taken (and
  // deleted, which asks for the next) in one GetProperty, and copied once,
  // from XCB's reply onto the end of the data. A prefix reads a chunk only
  // as far as it needs and then leaves the transfer (leave_incremental).
  ClipboardRead receive_incremental(Atom target, std::size_t budget, std::size_t lower_bound, bool prefix) {
    if (lower_bound > budget && !prefix) {
      abandon_property();
      return {ClipboardRead::Outcome::OverBudget, {}, 0};
    }
    Received bytes(prefix ? std::min(lower_bound, budget + 1) : lower_bound, prefix ? budget + 1 : budget);
    Atom chunk_type = None;
    int chunk_format = 8;
    XDeleteProperty(dpy, win, property());
    XFlush(dpy);
    for (;;) {
      if (!wait_next_chunk()) {
        abandon_property();
        return {};
      }
      const std::uint32_t units =
          prefix ? static_cast<std::uint32_t>((budget + 1 - bytes.size + 3) / 4) : std::uint32_t{0x1FFFFFFF};
      std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(get_property(true, 0, units),
                                                                            &std::free);
      if (!reply) {
        abandon_property();
        return {};
      }
      const std::string_view piece = reply_bytes(reply.get());
      if (piece.empty()) break;
      chunk_type = reply->type;
      chunk_format = reply->format;
      if (prefix && bytes.size + piece.size() > budget) {
        bytes.append(piece.substr(0, budget - bytes.size));
        // A chunk read in part stays until deleted (the server deletes only
        // a property read to its end); deleting it asks for the next.
        if (reply->bytes_after > 0) {
          XDeleteProperty(dpy, win, property());
          XFlush(dpy);
        }
        leave_incremental();
        seen_types[target] = {chunk_type, chunk_format};
        ClipboardRead read{ClipboardRead::Outcome::Read, bytes.join(), budget, true};
        return read;
      }
      if (bytes.size + piece.size() > budget) {
        abandon_property();
        return {ClipboardRead::Outcome::OverBudget, {}, 0};
      }
      bytes.append(piece);
    }
    if (bytes.size == 0) return {};
    seen_types[target] = {chunk_type, chunk_format};
    const std::size_t size = bytes.size;
    return {ClipboardRead::Outcome::Read, bytes.join(), size};
  }

  // Waits, within the read's limits, for the owner's next INCR chunk.
  bool wait_next_chunk() {
    const Atom receiving = property();
    XEvent event;
    return wait_for(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == win && e.xproperty.atom == receiving &&
                 e.xproperty.state == PropertyNewValue;
        },
        event, next_wait_end(), true);
  }

  // Leaves an INCR transfer before its end. The protocol has no word for
  // that, and an owner left waiting serves nothing more to this window
  // until its own timer gives up (a GTK client: 30 s), so the transfer is
  // run to its end without taking the data: each chunk's size is asked (no
  // bytes come) and the chunk deleted, which asks for the next. Bounded by
  // the same stall and read limits as a read; past them the property is
  // abandoned instead.
  void leave_incremental() {
    const Atom receiving = property();
    for (;;) {
      if (!wait_next_chunk()) break;
      std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(get_property(false, 0, 0), &std::free);
      if (!reply) break;
      XDeleteProperty(dpy, win, receiving);
      XFlush(dpy);
      if (reply->bytes_after == 0) return;  // the empty chunk: the transfer ended
    }
    abandon_property();
  }

  // At exit, while we own CLIPBOARD: the freedesktop clipboard-manager
  // protocol. The manager is asked to SAVE_TARGETS (the targets we serve,
  // listed in our property); it then converts each of them from us, which
  // the wait serves, and answers with a SelectionNotify. Bounded by
  // kManagerSave: a manager that never answers costs the exit that much.
  void hand_to_manager() {
    stop_retake_watch();
    drain();
    if (!owner || served.empty()) return;
    const Atom manager_selection = XInternAtom(dpy, "CLIPBOARD_MANAGER", False);
    if (XGetSelectionOwner(dpy, manager_selection) == None) return;
    const Atom save_targets = XInternAtom(dpy, "SAVE_TARGETS", False);
    const Atom property = XInternAtom(dpy, "CORVANTH_SAVE_TARGETS", False);
    std::vector<long> atoms;
    for (const auto& [atom, t] : served) atoms.push_back(static_cast<long>(atom));
    XChangeProperty(dpy, win, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XConvertSelection(dpy, manager_selection, save_targets, property, win, server_time());
    XFlush(dpy);
    XEvent event;
    const auto until = Clock::now() + kManagerSave;
    wait_for(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == win &&
                 e.xselection.selection == manager_selection;
        },
        event, until, false);
    // A transfer the manager still has running is finished while time is left.
    while (!outgoing.empty() && Clock::now() < until) {
      XEvent none;
      wait_for([](const XEvent&) { return false; }, none, std::min(until, Clock::now() + 50ms), false);
    }
  }

  std::vector<Atom> owner_targets() {
    std::vector<Atom> out;
    // Without an owner the server itself answers the conversion with None.
    auto read = convert(targets, 1 << 20);
    if (read.outcome != ClipboardRead::Outcome::Read) return out;
    for (std::size_t i = 0; i + 4 <= read.bytes.size(); i += 4) {
      std::uint32_t atom;
      std::memcpy(&atom, read.bytes.data() + i, 4);
      out.push_back(atom);
    }
    return out;
  }
};

X11Clipboard::X11Clipboard(const char* selection_name) : state_(std::make_unique<State>()) {
  auto& s = *state_;
  s.dpy = XOpenDisplay(nullptr);
  if (!s.dpy) return;
  adopt_connection(s.dpy);
  int fixes_error = 0;
  if (!XFixesQueryExtension(s.dpy, &s.fixes_event, &fixes_error)) {
    forget_connection(s.dpy);
    XCloseDisplay(s.dpy);
    s.dpy = nullptr;
    return;
  }
  // 2.1 and later deliver raw events during grabs too (an application's
  // between a button's press and its release).
  int xi_event = 0, xi_error = 0, major = 2, minor = 2;
  if (!XQueryExtension(s.dpy, "XInputExtension", &s.xi_opcode, &xi_event, &xi_error) ||
      XIQueryVersion(s.dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
    s.xi_opcode = 0;
  }
  const Window root = DefaultRootWindow(s.dpy);
  s.win = XCreateSimpleWindow(s.dpy, root, -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(s.dpy, s.win, PropertyChangeMask);
  XStoreName(s.dpy, s.win, "corvanth clipboard");
  s.selection = XInternAtom(s.dpy, selection_name, False);
  s.targets = XInternAtom(s.dpy, "TARGETS", False);
  s.multiple = XInternAtom(s.dpy, "MULTIPLE", False);
  s.timestamp = XInternAtom(s.dpy, "TIMESTAMP", False);
  s.incr = XInternAtom(s.dpy, "INCR", False);
  s.utf8 = XInternAtom(s.dpy, "UTF8_STRING", False);
  s.atom_pair = XInternAtom(s.dpy, "ATOM_PAIR", False);
  s.integer = XInternAtom(s.dpy, "INTEGER", False);
  s.time_probe = XInternAtom(s.dpy, "CORVANTH_TIME", False);
  for (int i = 0; i < kReceiveProperties; ++i) {
    s.receive[i] = XInternAtom(s.dpy, ("CORVANTH_SELECTION_" + std::to_string(i)).c_str(), False);
  }
  {
    // The set-aside's properties and the targets it never asks for, in one trip.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kAsideMostTargets; ++i) names.push_back("CORVANTH_ASIDE_" + std::to_string(i));
    for (const std::string_view name : kNoDataTargets) names.emplace_back(name);
    std::vector<char*> pointers;
    for (std::string& name : names) pointers.push_back(name.data());
    std::vector<Atom> atoms(names.size(), None);
    if (XInternAtoms(s.dpy, pointers.data(), static_cast<int>(pointers.size()), False, atoms.data())) {
      s.aside_properties.assign(atoms.begin(), atoms.begin() + kAsideMostTargets);
      s.no_data.assign(atoms.begin() + kAsideMostTargets, atoms.end());
    }
  }
  s.client_mask = xcb_get_setup(XGetXCBConnection(s.dpy))->resource_id_mask;
  // Without BIG-REQUESTS a request holds at most XMaxRequestSize units of 4
  // bytes; stay well inside it.
  const long units = XMaxRequestSize(s.dpy);
  s.chunk = static_cast<std::size_t>(std::min<long>(units * 4 - 1024, 256 * 1024)) & ~std::size_t{3};
  XFixesSelectSelectionInput(s.dpy, root, s.selection,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(s.dpy);
  text_format_ = static_cast<ClipboardFormat>(s.utf8);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  connected_ = true;
  thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
}

X11Clipboard::~X11Clipboard() {
  state_->quitting = true;
  // What we own would vanish with us: the clipboard manager keeps it.
  run([this] {
    if (state_->selection == XInternAtom(state_->dpy, "CLIPBOARD", False)) state_->hand_to_manager();
  });
  if (thread_.joinable()) {
    thread_.request_stop();
    const char byte = 0;
    [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
    thread_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
  if (state_->dpy) {
    if (state_->win) XDestroyWindow(state_->dpy, state_->win);
    forget_connection(state_->dpy);
    XCloseDisplay(state_->dpy);
  }
}

void X11Clipboard::loop(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "corvanth-clipbd");
  auto& s = *state_;
  while (!stop.stop_requested()) {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(jobs_lock_);
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    s.drain();
    s.expire_outgoing();
    s.expire_watches();
    // Jobs and the stop write to the wake pipe; only a transfer under way or
    // a watch's time needs a time-out.
    pollfd fds[2] = {{ConnectionNumber(s.dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    poll(fds, 2, s.until_next_deadline_ms());
    if (fds[1].revents & POLLIN) {
      char buffer[64];
      while (read(wake_[0], buffer, sizeof buffer) > 0) {
      }
    }
  }
}

void X11Clipboard::run(const std::function<void()>& job) {
  if (!connected_) return;
  if (std::this_thread::get_id() == thread_.get_id()) {
    job();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post([&] {
    job();
    done.set_value();
  });
  finished.wait();
}

void X11Clipboard::post(std::function<void()> job) {
  if (!connected_) return;
  {
    std::lock_guard lock(jobs_lock_);
    jobs_.push_back(std::move(job));
  }
  const char byte = 1;
  [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
}

bool X11Clipboard::try_open() {
  // A new operation ends the guard of the previous one: from here on,
  // changes are this operation's business.
  run([this] {
    state_->guard_process = 0;
    state_->stop_retake_watch();
    state_->end_conversion(false);
  });
  return connected_;
}

void X11Clipboard::close() {
  run([this] {
    auto& s = *state_;
    if (!s.writing) return;
    s.writing = false;
    s.served = std::move(s.pending);
    s.pending.clear();
    s.named = s.pending_named ? std::move(*s.pending_named) : std::vector<Atom>{s.targets, s.timestamp, s.multiple};
    s.pending_named.reset();
    s.fetched.clear();
    s.guard_process = 0;
    s.take_ownership();
    XFlush(s.dpy);
  });
}

std::vector<std::pair<ClipboardFormat, std::string>> X11Clipboard::formats() {
  std::vector<std::pair<ClipboardFormat, std::string>> out;
  run([&] {
    auto& s = *state_;
    s.drain();  // a SelectionClear may be waiting
    std::vector<Atom> atoms;
    if (s.owner) {
      atoms = s.offered();
    } else {
      atoms = s.owner_targets();
    }
    // The names in one round trip; an atom the owner made up has none, and
    // then none of the batch is named: each is asked alone.
    std::vector<char*> names(atoms.size(), nullptr);
    if (!atoms.empty() && !XGetAtomNames(s.dpy, atoms.data(), static_cast<int>(atoms.size()), names.data())) {
      take_last_error(s.dpy);
      for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (names[i]) XFree(names[i]);
        names[i] = atoms[i] == None ? nullptr : XGetAtomName(s.dpy, atoms[i]);
        take_last_error(s.dpy);
      }
    }
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      out.emplace_back(static_cast<ClipboardFormat>(atoms[i]), names[i] ? names[i] : "");
      if (names[i]) XFree(names[i]);
    }
  });
  return out;
}

ClipboardRead X11Clipboard::read_bytes(ClipboardFormat format, std::size_t budget) {
  ClipboardRead read;
  run([&] { read = state_->read(format, budget, false); });
  return read;
}

ClipboardRead X11Clipboard::read_prefix(ClipboardFormat format, std::size_t max) {
  ClipboardRead read;
  if (max == 0) return read;
  run([&] { read = state_->read(format, max, true); });
  return read;
}

ClipboardRead X11Clipboard::read_enhanced_metafile(std::size_t) { return {}; }

bool X11Clipboard::empty() {
  run([this] {
    state_->pending.clear();
    state_->pending_named.reset();
    state_->writing = true;
  });
  return connected_;
}

void X11Clipboard::name_protocol_targets(std::vector<ClipboardFormat> targets) {
  run([&] {
    auto& s = *state_;
    if (!s.writing) return;
    std::vector<Atom> named;
    for (const ClipboardFormat format : targets) {
      const Atom atom = format;
      const bool ours = atom == s.targets || atom == s.timestamp || atom == s.multiple;
      if (ours && std::find(named.begin(), named.end(), atom) == named.end()) named.push_back(atom);
    }
    if (std::find(named.begin(), named.end(), s.targets) == named.end()) named.insert(named.begin(), s.targets);
    s.pending_named = std::move(named);
  });
}

bool X11Clipboard::set_bytes(ClipboardFormat format, std::string_view bytes) {
  return take_bytes(format, std::string(bytes));
}

bool X11Clipboard::take_bytes(ClipboardFormat format, std::string bytes) {
  bool taken = false;
  run([&] {
    auto& s = *state_;
    if (!s.writing || format == None) return;
    State::Target t;
    auto seen = s.seen_types.find(format);
    if (seen != s.seen_types.end()) {
      t.type = seen->second.first;
      t.format = seen->second.second;
    } else {
      t.type = format;  // text/html is served as text/html, and so on
    }
    if (t.format != 8 && bytes.size() % static_cast<std::size_t>(t.format / 8) != 0) t.format = 8;
    t.data = std::make_shared<const std::string>(std::move(bytes));
    std::erase_if(s.pending, [&](const auto& p) { return p.first == format; });
    s.pending.emplace_back(format, std::move(t));
    taken = true;
  });
  return taken;
}

bool X11Clipboard::set_enhanced_metafile(std::string_view) { return false; }

std::optional<ClipboardFormat> X11Clipboard::register_format(std::string_view name) {
  std::optional<ClipboardFormat> out;
  run([&] {
    const Atom atom = XInternAtom(state_->dpy, std::string(name).c_str(), False);
    if (atom != None) out = static_cast<ClipboardFormat>(atom);
  });
  return out;
}

std::uint32_t X11Clipboard::sequence_number() {
  run([this] { state_->drain(); });
  return state_->sequence.load();
}

bool X11Clipboard::is_format_available(ClipboardFormat format) {
  bool available = false;
  run([&] {
    auto& s = *state_;
    s.drain();
    if (s.owner) {
      available = s.served_target(format) != nullptr;
      return;
    }
    const std::uint32_t now = s.sequence.load();
    if (s.targets_sequence != now) {
      s.targets_cache = s.owner_targets();
      s.targets_sequence = now;
    }
    available = std::find(s.targets_cache.begin(), s.targets_cache.end(), format) != s.targets_cache.end();
  });
  return available;
}

std::optional<std::uint32_t> X11Clipboard::owner_process() {
  std::optional<std::uint32_t> pid;
  run([&] {
    auto& s = *state_;
    const std::uint32_t found = s.client_process(XGetSelectionOwner(s.dpy, s.selection));
    if (found) pid = found;
  });
  return pid;
}

void X11Clipboard::limit_reads(std::optional<std::chrono::milliseconds> total) {
  run([&] { state_->reads_until = total ? Clock::now() + *total : Clock::time_point::max(); });
}

void X11Clipboard::keep_restored(std::uint32_t process, std::chrono::milliseconds grace) {
  run([&] {
    auto& s = *state_;
    s.guard_process = process;
    s.guard_started = Clock::now();
    s.guard_until = s.guard_started + grace;
    // The late write may already have landed before the guard was set.
    s.drain();
    const Window now_owner = XGetSelectionOwner(s.dpy, s.selection);
    if (now_owner != s.win && now_owner != None) s.keep_if_guarded(now_owner);
  });
}

void X11Clipboard::keep_restored_from_retakes(std::uint32_t process, std::uint64_t window, std::string copied,
                                              bool whole, std::chrono::milliseconds after_focus) {
  if (process == 0 || window == 0 || copied.empty()) return;
  run([&] {
    auto& s = *state_;
    s.drain();
    s.start_retake_watch(process, static_cast<Window>(window), std::move(copied), whole, after_focus);
  });
}

bool X11Clipboard::keep_through_conversion(std::uint32_t process, std::uint64_t owner,
                                           std::chrono::milliseconds wait) {
  if (!connected_ || process == 0 || owner == 0) return false;
  auto& s = *state_;
  const std::uint64_t client = owner & ~s.client_mask;
  if (s.is_harmless(process, client)) return false;
  // The thread goes on taking the answers in once the requests are out;
  // only their going out is waited for, and not past `wait`.
  auto asked = std::make_shared<std::promise<bool>>();
  auto out = asked->get_future();
  auto too_late = std::make_shared<std::atomic<bool>>(false);
  post([this, process, client, asked, too_late] {
    auto& st = *state_;
    if (!too_late->load()) st.start_conversion(process, client);
    asked->set_value(st.conversion.has_value());
    st.gather_conversion();
  });
  if (out.wait_for(wait) == std::future_status::ready) return out.get();
  too_late->store(true);
  return false;
}

void X11Clipboard::conversion_ended(std::chrono::milliseconds watch) {
  const auto until = Clock::now() + watch;
  post([this, until] {
    auto& s = *state_;
    if (s.conversion) s.conversion->until = until;
  });
}

bool X11Clipboard::fetched_by(std::uint32_t process) {
  bool found = false;
  run([&] {
    auto& s = *state_;
    s.drain();  // the request may be waiting
    found = process == 0 ? !s.fetched.empty()
                         : std::find(s.fetched.begin(), s.fetched.end(), process) != s.fetched.end();
  });
  return found;
}

std::vector<std::pair<std::string, std::string>> X11Clipboard::private_markers() const {
  // The clipboard managers of the Linux desktops (Klipper, and those that
  // follow it) leave contents carrying this target out of their history.
  return {{"x-kde-passwordManagerHint", "secret"}};
}

}  // namespace corvanth::os::x11
