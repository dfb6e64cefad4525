// The soak: COUNT copy-fallback cycles, the application answering in turn
// normally, never, late, twice, or vanishing in the middle of the transfer.
// After each cycle an independent X client reads every target of the
// user's clipboard and compares it with what was there at the start.
#include "soak.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "os/clipboard.h"
#include "os/clock.h"
#include "os/input.h"
#include "selection/copy_fallback.h"

namespace corvanth::soak {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A plain reader of CLIPBOARD on a connection of its own (no INCR: the
// soak's targets are small).
class Checker {
 public:
  // The window is never mapped: it serves as the requestor that answers are addressed to and as
  // the holder of the property they are written in.
  Checker() {
    dpy_ = XOpenDisplay(nullptr);
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    property_ = XInternAtom(dpy_, "SOAK_CHECK", False);
  }
  ~Checker() { XCloseDisplay(dpy_); }
  Display* display() { return dpy_; }

  // Asks the owner for one target and waits up to a second for its SelectionNotify. A refusal
  // (property None) and a timeout both give nullopt; a target that exists but is empty gives an
  // empty string.
  std::optional<std::string> convert(Atom target) {
    // Whatever an earlier answer left in the property must go first, or it could be read as this
    // one's.
    XDeleteProperty(dpy_, win_, property_);
    XConvertSelection(dpy_, clipboard_, target, property_, win_, CurrentTime);
    XFlush(dpy_);
    const auto end = Clock::now() + 1s;
    while (Clock::now() < end) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        // An answer that came after its own request had timed out may still be queued; its target
        // tells it apart.
        if (e.type != SelectionNotify || e.xselection.target != target) continue;
        if (e.xselection.property == None) return std::nullopt;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so this reads up to 4 MiB; True deletes the property
        // once it is read to the end.
        XGetWindowProperty(dpy_, win_, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                           &data);
        std::string bytes;
        if (data && format == 32) {
          for (unsigned long i = 0; i < items; ++i) {
            // Xlib hands format 32 items over as longs, which take 8 bytes each on 64-bit systems.
            // Narrowing them keeps 4 bytes an item, so two atoms become 8 bytes, the step
            // contents() walks the list in.
            const auto v = static_cast<std::uint32_t>(reinterpret_cast<long*>(data)[i]);
            bytes.append(reinterpret_cast<const char*>(&v), 4);
          }
        } else if (data) {
          bytes.assign(reinterpret_cast<char*>(data), items * static_cast<unsigned long>(format / 8));
        }
        if (data) XFree(data);
        return bytes;
      }
      // Polled only after XPending found nothing: events Xlib has already read into its queue no
      // longer show on the socket.
      pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&fd, 1, 10);
    }
    return std::nullopt;
  }

  // Every data target with its bytes.
  std::map<std::string, std::string> contents() {
    // An empty map means that TARGETS went unanswered or offered no data. A target that is listed
    // but not delivered is left out, so it differs from a snapshot that had it.
    std::map<std::string, std::string> out;
    const auto list = convert(XInternAtom(dpy_, "TARGETS", False));
    if (!list) return out;
    for (std::size_t i = 0; i + 4 <= list->size(); i += 4) {
      std::uint32_t atom;
      std::memcpy(&atom, list->data() + i, 4);
      char* name = XGetAtomName(dpy_, atom);
      if (!name) continue;
      const std::string n = name;
      XFree(name);
      // These are left out of the comparison. TIMESTAMP, for one, tells when the owner took the
      // selection, so it would differ after a faithful restore, and SAVE_TARGETS asks for an
      // action rather than data.
      if (n == "TARGETS" || n == "TIMESTAMP" || n == "MULTIPLE" || n == "SAVE_TARGETS" ||
          n == "x-kde-passwordManagerHint") {
        continue;
      }
      if (auto bytes = convert(atom)) out[n] = *bytes;
    }
    return out;
  }

 private:
  Display* dpy_;
  Window win_;
  Atom clipboard_, property_;
};

// The fault application as a child process, driven by lines over two pipes. There is no
// destructor, so whoever starts it must also call stop().
struct App {
  pid_t pid = -1;
  int to = -1;    // its standard input
  int from = -1;  // its standard output
  std::string buffered;

  // True means the fork worked, not that the program runs: when execl fails the child exits, its
  // end of the pipe closes and line() answers nullopt.
  bool start(const char* path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      execl(path, path, static_cast<char*>(nullptr));
      // _exit, so that the child neither flushes stdio buffers copied from the parent nor runs its
      // exit handlers.
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to = in[1];
    from = out[0];
    return pid > 0;
  }
  // The next line the application printed, within `wait`.
  std::optional<std::string> line(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    for (;;) {
      // One read may bring several lines: of "a\nb\n" this call returns "a" and the next one "b",
      // without touching the pipe. Nullopt stands for both a timeout and the end of the output.
      if (const auto nl = buffered.find('\n'); nl != std::string::npos) {
        std::string l = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{from, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      const ssize_t n = read(from, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffered.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void tell(const std::string& mode) {
    const std::string l = mode + "\n";
    [[maybe_unused]] auto written = write(to, l.data(), l.size());
  }
  void stop() {
    // With pid still -1, kill() would signal every process it is allowed to.
    if (pid <= 0) return;
    ::close(to);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// Asks the window manager and also sets the focus directly; the XSync makes sure the server has
// handled both requests on return.
void activate(Display* dpy, Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: always honoured
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  XSync(dpy, False);
}

// Counted for the summary only; it does not affect the exit status.
int restore_reports = 0;

void report(std::string_view code, std::string_view message) {
  if (code == "copy_fallback_restore") ++restore_reports;
  std::cerr << "CORVANTH_ERROR " << code << ": " << message << "\n";
}

}  // namespace

int run(int count, const char* fault_app) {
  Checker checker;
  // Every cycle is compared with this one snapshot, so a loss that is never undone counts again in
  // each later cycle.
  const auto reference = checker.contents();
  if (reference.empty()) {
    std::cerr << "soak: nothing owns CLIPBOARD to keep\n";
    return 2;
  }
  App app;
  if (!app.start(fault_app)) return 2;
  const auto ready = app.line(10s);
  if (!ready || ready->rfind("ready ", 0) != 0) {
    std::cerr << "soak: the fault application did not start\n";
    app.stop();
    return 2;
  }
  const Window window = std::stoul(ready->substr(6));
  activate(checker.display(), window);
  std::this_thread::sleep_for(200ms);

  const char* modes[] = {"normal", "never", "late", "twice", "vanish"};
  std::map<std::string, int> cycles, texts, nothing, lost_by_mode;
  int lost = 0;
  for (int i = 0; i < count; ++i) {
    // The 5 must match the length of `modes`. A count of 7 runs "normal" and "never" twice and the
    // others once.
    const std::string mode = modes[i % 5];
    app.tell(mode);
    std::this_thread::sleep_for(10ms);  // the mode line before the key
    activate(checker.display(), window);
    const auto result = selection::copy_fallback(
        {os::system_clipboard(), os::system_keyboard(), os::steady_clock(), report}, {static_cast<std::uint32_t>(app.pid), false});
    ++cycles[mode];
    if (std::holds_alternative<std::string>(result)) {
      ++texts[mode];
    } else {
      ++nothing[mode];
    }
    // Wait until the application has done all it was going to do.
    const int answers = mode == "twice" ? 2 : 1;
    // "twice" is given two lines to read, so that its second one is not left in the buffer and
    // taken for the next cycle's answer.
    for (int k = 0; k < answers; ++k) {
      if (!app.line(2s)) break;
    }
    std::this_thread::sleep_for(100ms);
    const auto now = checker.contents();
    // A target missing, added or with other bytes each makes the maps unequal, as does a clipboard
    // nobody serves.
    if (now != reference) {
      ++lost;
      ++lost_by_mode[mode];
      std::cerr << "soak: cycle " << i << " (" << mode << ") changed the user's clipboard; it now offers";
      for (const auto& [target, bytes] : now) std::cerr << " " << target << " (" << bytes.size() << " bytes)";
      std::cerr << "\n";
    }
  }
  app.stop();
  std::cout << "cycles by answer:";
  for (const char* m : modes) {
    // operator[] gives 0 for a mode that never ran: with a count of 3, "twice" and "vanish" print
    // as 0.
    std::cout << " " << m << "=" << cycles[m] << " (text " << texts[m] << ", nothing " << nothing[m] << ", lost "
              << lost_by_mode[m] << ")";
  }
  std::cout << "\nrestore reports: " << restore_reports << "\n";
  std::cout << "lost or changed clipboards: " << lost << "\n";
  return lost == 0 ? 0 : 1;
}

namespace {

// A Ctrl+C typed on the real keyboard (XTest, without the program's marker).
void press_ctrl_c(Display* dpy) {
  const KeyCode control = XKeysymToKeycode(dpy, XStringToKeysym("Control_L"));
  const KeyCode c = XKeysymToKeycode(dpy, XStringToKeysym("c"));
  // The keys go to whichever window has the focus, so activate() must come first. The last
  // argument is a delay, and CurrentTime is 0: none.
  XTestFakeKeyEvent(dpy, control, True, CurrentTime);
  XTestFakeKeyEvent(dpy, c, True, CurrentTime);
  XTestFakeKeyEvent(dpy, c, False, CurrentTime);
  XTestFakeKeyEvent(dpy, control, False, CurrentTime);
  XSync(dpy, False);
}

}  // namespace

int user_copy(const char* fault_app) {
  Checker checker;
  App app;
  if (!app.start(fault_app)) return 2;
  const auto ready = app.line(10s);
  if (!ready || ready->rfind("ready ", 0) != 0) {
    app.stop();
    return 2;
  }
  const Window window = std::stoul(ready->substr(6));
  activate(checker.display(), window);
  std::this_thread::sleep_for(200ms);
  app.tell("normal");
  std::this_thread::sleep_for(10ms);
  const auto result = selection::copy_fallback(
      {os::system_clipboard(), os::system_keyboard(), os::steady_clock(), report}, {static_cast<std::uint32_t>(app.pid), false});
  // Takes the line of the program's own copy, so that `answered` below can only come from a later
  // one.
  app.line(2s);
  // The user copies in the same application right after the program's copy.
  std::this_thread::sleep_for(100ms);
  press_ctrl_c(checker.display());
  const auto answered = app.line(2s);
  std::this_thread::sleep_for(700ms);  // past the late-copy guard
  const auto now = checker.contents();
  app.stop();
  // Without UTF8_STRING the placeholder is compared instead, and the check fails. "copy 2" is
  // expected because the program's copy was the first and the user's is the second.
  const auto text = now.find("UTF8_STRING");
  const std::string kept = text == now.end() ? "(nothing)" : text->second;
  std::cout << "program copy read: " << (std::holds_alternative<std::string>(result) ? "text" : "nothing") << "\n";
  std::cout << "clipboard after the user's copy: " << kept << "\n";
  return answered && kept == "copy 2" ? 0 : 1;
}

}  // namespace corvanth::soak
