/*
 * Gathers what a window, its process and its owners are called, from X properties, XRes and /proc,
 * and holds a few notes that threads of the process share. window_fact_requests and
 * window_facts_from are the two halves of a batched read, tied together by the order of the
 * requests; read_window_facts runs both for one window, and read_owner_names sends the same
 * requests for a whole level of owners. The process is settled before its names, because a runtime
 * host's name gives way to the window's class. The shared notes are atomics or sit behind a mutex,
 * and a published active window counts only while its change number is the current one.
 */
#include "os/x11/window_facts.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "os/process_name.h"
#include "os/x11/properties.h"
#include "os/x11/utf8.h"

namespace corvanth::os::x11 {

namespace {

// One property read whole (up to 1 MiB of 8-bit data, far above any title),
// freed on every path.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  // A request that fails may leave this untouched, so the null default is what lets the destructor
  // run on every path.
  unsigned char* data = nullptr;
  Property() = default;
  // A copy would make two destructors free the same data.
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() {
    if (data) XFree(data);
  }
};

// Pass a fresh Property: the pointer in `out` is overwritten without freeing what it held. A
// property of another type can still answer true, with its real type and format and no items, so
// callers check format and count before they touch the data. The length is in 32-bit units: 1 <<
// 18 of them make the 1 MiB.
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
  // Zero and negative numbers name no single process, so they count as not published.
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::pair<std::uint32_t, std::uint32_t> client_processes(Display* display, XID first, XID second) {
  std::pair<std::uint32_t, std::uint32_t> out{0, 0};
  if (!display) return out;
  // One spec per resource; the answer names the client of each by a
  // resource of that client, matched here by the server's resource base.
  XResClientIdSpec specs[2] = {{first, XRES_CLIENT_ID_PID_MASK}, {second, XRES_CLIENT_ID_PID_MASK}};
  // The number of specs sent to the server. A missing second id is left out of the query instead
  // of being asked about as None.
  const int asked = first == None ? 0 : (second == None ? 1 : 2);
  // A lone second id goes through client_process, which hands it back here as `first`, so the two
  // functions call each other once and stop.
  if (first == None && second != None) {
    out.second = client_process(display, second);
    return out;
  }
  if (asked == 0) return out;
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, asked, specs, &count, &values) == Success) {
    // The client part of a resource id: what the server's resource mask leaves.
    const XID mask = ~static_cast<XID>(xcb_get_setup(XGetXCBConnection(display))->resource_id_mask);
    for (long i = 0; i < count; ++i) {
      const pid_t found = XResGetClientPid(&values[i]);
      // XResGetClientPid gives -1 for a value that carries no pid.
      if (found <= 0) continue;
      const XID client = values[i].spec.client & mask;
      // These are two separate tests, not an if and else: when both ids belong to one client, a
      // single value fills both halves. An id that no value matches keeps its 0, and the first pid
      // found for an id stays.
      if (out.first == 0 && client == (first & mask)) out.first = static_cast<std::uint32_t>(found);
      if (asked == 2 && out.second == 0 && client == (second & mask)) out.second = static_cast<std::uint32_t>(found);
    }
    XResClientIdsDestroy(count, values);
  }
  return out;
}

std::uint32_t client_process(Display* display, XID resource) {
  if (!display || resource == None) return 0;
  return client_processes(display, resource, None).first;
}

namespace {

// What a process is called: its program (window_program) and the script it
// runs (process_script).
struct ProcessNames {
  std::string program;
  std::string script;
};

// The program's name from its process's image, else (for a runtime host)
// from the window's class; and an interpreter's script.
ProcessNames names_of_process(std::uint32_t pid, const std::string& instance, const std::string& class_name) {
  if (pid == 0) return {};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> buffer{};
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  // The link cannot be read once the process has ended or when it belongs to another user. Both
  // names are then empty, and the window's class does not stand in for them.
  if (length <= 0) return {};
  std::string_view path(buffer.data(), static_cast<std::size_t>(length));
  // A program replaced on disk while running still names its old image.
  constexpr std::string_view deleted = " (deleted)";
  // The kernel appends the suffix to the link's text: "/usr/bin/foo (deleted)" is cut to
  // "/usr/bin/foo". The size test comes first so that the subtraction cannot wrap around on a
  // short path.
  if (path.size() > deleted.size() && path.substr(path.size() - deleted.size()) == deleted) {
    path.remove_suffix(deleted.size());
  }
  ProcessNames names;
  names.program = sanitize_utf8(image_stem(path));
  // This must run before the class may replace the program below, because process_script decides
  // by the image's own stem whether there is a script to look for.
  names.script = process_script(pid, names.program);
  // A runtime that hosts many programs says nothing of which one this is;
  // the window's WM_CLASS does.
  if (is_runtime_host(names.program)) {
    // The class is preferred to the instance; with both empty, the runtime's own name stays.
    if (!class_name.empty()) {
      names.program = class_name;
    } else if (!instance.empty()) {
      names.program = instance;
    }
  }
  return names;
}

// WM_NAME may be STRING (Latin-1), COMPOUND_TEXT or UTF8_STRING; Xlib
// converts all of them.
std::string legacy_title(Display* display, const PropertyValue& name) {
  if (!name.present() || name.format != 8) return {};
  // Latin-1 maps byte by byte, so it needs no help from Xlib or the locale.
  if (name.type == XA_STRING) return sanitize_latin1(name.bytes);
  // XTextProperty wants a pointer to writable bytes, hence the copy, which has to outlive the
  // conversion call.
  std::string value = name.bytes;
  XTextProperty text{reinterpret_cast<unsigned char*>(value.data()), name.type, 8, value.size()};
  char** list = nullptr;
  int count = 0;
  std::string out;
  // A positive result is the number of characters that could not be converted, and the list is
  // still usable; errors are negative. Testing for equality with Success would drop such titles
  // whole.
  if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
    for (int i = 0; i < count; ++i) out += list[i];
    XFreeStringList(list);
  }
  return sanitize_utf8(out);
}

}  // namespace

std::vector<Atom> intern_atoms(Display* display, std::initializer_list<const char*> names) {
  std::vector<char*> list;
  for (const char* name : names) list.push_back(const_cast<char*>(name));
  std::vector<Atom> atoms(list.size(), None);
  // False asks the server to create atoms that do not exist yet. Without a display they stay None,
  // but the result still has one entry for each name, so callers can index it.
  if (display && !list.empty()) XInternAtoms(display, list.data(), static_cast<int>(list.size()), False, atoms.data());
  return atoms;
}

std::array<PropertyRequest, kFactRequests> window_fact_requests(Display* display, ::Window window) {
  const auto atoms =
      intern_atoms(display, {"_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_STATE", "WM_CLIENT_LEADER"});
  // facts_of_properties reads the values by position: 0 is the pid, 1 and 2 the titles, 3
  // WM_CLASS, 4 the state, 5 to 7 the sources of owners. A request added or moved here needs the
  // same change there, and in kFactRequests.
  return {{
      {window, atoms[0], XA_CARDINAL, 1},
      {window, atoms[1], atoms[2], 1UL << 18},
      {window, XA_WM_NAME, AnyPropertyType, 1UL << 18},
      {window, XA_WM_CLASS, XA_STRING, 1UL << 12},
      {window, atoms[3], XA_ATOM, 64},
      {window, XA_WM_TRANSIENT_FOR, XA_WINDOW, 1},
      {window, atoms[4], XA_WINDOW, 1},
      {window, XA_WM_HINTS, XA_WM_HINTS, 9},
  }};
}

namespace {

// Every fact the properties tell by themselves: all but the process a
// client without _NET_WM_PID is found by, and the program.
WindowFacts facts_of_properties(Display* display, ::Window window, std::span<const PropertyValue> values) {
  WindowFacts facts;
  // A short span gives empty facts, since the fixed indexes below would run past its end.
  if (values.size() < kFactRequests) return facts;
  const auto pid = values[0].items();
  // Larger values do not fit a positive pid_t. They are treated as unpublished, so
  // window_facts_from goes on to ask the server.
  if (!pid.empty() && pid.front() > 0 && pid.front() <= 0x7FFFFFFF) {
    facts.process = static_cast<std::uint32_t>(pid.front());
    facts.published_pid = true;
  }
  // WM_NAME is decoded only when _NET_WM_NAME is absent or not 8-bit data.
  facts.title = values[1].present() && values[1].format == 8 ? sanitize_utf8(values[1].bytes)
                                                             : legacy_title(display, values[2]);
  if (values[3].format == 8) {
    std::string_view all = values[3].bytes;
    // "xterm\0XTerm\0" gives the instance "xterm" and the class "XTerm". Without any NUL the whole
    // text is the instance and the class stays empty.
    const auto nul = all.find('\0');
    facts.instance_name = sanitize_latin1(all.substr(0, nul));
    if (nul != std::string_view::npos) {
      const std::string_view rest = all.substr(nul + 1);
      facts.class_name = sanitize_latin1(rest.substr(0, rest.find('\0')));
    }
  }
  facts.net_state = values[4].items();
  facts.hints = values[7].items();
  // WM_HINTS's flags, then its window group (the ninth field) when the
  // WindowGroupHint bit says it is set.
  ::Window group = None;
  // The size is tested before the flags, so a short WM_HINTS is never indexed past its end.
  if (facts.hints.size() >= 9 && (facts.hints[0] & WindowGroupHint)) group = facts.hints[8];
  const auto first = [](const PropertyValue& value) -> ::Window {
    const auto items = value.items();
    return items.empty() ? None : items.front();
  };
  // By convention a window transient for the root belongs to its whole group rather than to one
  // window, so the root is not listed as an owner. Reading the root needs a display that is not
  // null.
  const ::Window root = DefaultRootWindow(display);
  for (const ::Window owner : {first(values[5]), first(values[6]), group}) {
    if (owner == None || owner == window || owner == root) continue;
    if (std::find(facts.owners.begin(), facts.owners.end(), owner) == facts.owners.end()) facts.owners.push_back(owner);
  }
  return facts;
}

}  // namespace

WindowFacts window_facts_from(Display* display, ::Window window, std::span<const PropertyValue> values) {
  WindowFacts facts = facts_of_properties(display, window, values);
  // A client without _NET_WM_PID (Mono's and Java's toolkits set none) is
  // still found through the X server.
  if (facts.process == 0) facts.process = client_process(display, window);
  // This comes after the process is settled from either source, and it needs the instance and
  // class already read, in case the process is a runtime host.
  auto [program, script] = names_of_process(facts.process, facts.instance_name, facts.class_name);
  facts.program = std::move(program);
  facts.script = std::move(script);
  return facts;
}

// Walks up the owners level by level: names_of reads one level in a single batch, adds its names
// to `out` and collects the owners not met before as the next level. `seen` starts with the window
// itself, so windows that name each other in a circle do not send the walk round again.
std::vector<OwnerNames> read_owner_names(Display* display, ::Window window, const WindowFacts& facts) {
  std::vector<OwnerNames> out;
  if (!display || window == None) return out;
  std::vector<::Window> seen = {window};
  const auto unseen = [&](::Window w) { return std::find(seen.begin(), seen.end(), w) == seen.end(); };
  // Each window's names; the program only where the process differs from
  // the window's (an owner of the same process is the same program).
  const auto names_of = [&](const std::vector<::Window>& windows, std::vector<::Window>* next) {
    std::vector<PropertyRequest> requests;
    requests.reserve(windows.size() * kFactRequests);
    for (const ::Window w : windows) {
      const auto asked = window_fact_requests(display, w);
      requests.insert(requests.end(), asked.begin(), asked.end());
    }
    const auto values = read_properties(display, requests);
    // Each window owns a run of kFactRequests values: the third one, i = 2, has values 16 to 23.
    // The limit is checked for every window, so a level can stop halfway.
    for (std::size_t i = 0; i < windows.size() && out.size() < kMaxOwners; ++i) {
      const WindowFacts owner =
          facts_of_properties(display, windows[i], std::span(values).subspan(i * kFactRequests, kFactRequests));
      OwnerNames names{{}, owner.instance_name, owner.class_name, owner.title, {}};
      // An owner that publishes no pid keeps an empty program here; finding its process would take
      // another request to the server for each such owner.
      if (owner.published_pid && owner.process != facts.process) {
        auto [program, script] = names_of_process(owner.process, owner.instance_name, owner.class_name);
        names.program = std::move(program);
        names.script = std::move(script);
      }
      // A window without any name is not listed, yet its owners are still followed below, so a
      // nameless group leader does not break the chain.
      if (!names.program.empty() || !names.instance_name.empty() || !names.class_name.empty() || !names.title.empty())
        out.push_back(std::move(names));
      if (next) {
        for (const ::Window above : owner.owners) {
          if (unseen(above)) {
            // Marked when it is queued, not when it is read: two dialogs of one level with the
            // same owner then queue it once.
            seen.push_back(above);
            next->push_back(above);
          }
        }
      }
    }
  };

  std::vector<::Window> level;
  for (const ::Window owner : facts.owners) {
    if (unseen(owner)) {
      seen.push_back(owner);
      level.push_back(owner);
    }
  }
  // A dialog of a dialog of the main window: three levels at most.
  for (int depth = 0; depth < 3 && !level.empty() && out.size() < kMaxOwners; ++depth) {
    std::vector<::Window> next;
    names_of(level, &next);
    level = std::move(next);
  }
  // published_pid is false when window_facts_from had to ask the server for the process, and also
  // when no process was found at all. Both cases go on to the scan below.
  if (facts.published_pid || out.size() >= kMaxOwners) return out;

  // A client that publishes no process: its other windows are those the
  // server says the same client made.
  const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  const PropertyRequest list_request[] = {{DefaultRootWindow(display), client_list, XA_WINDOW, 1UL << 16}};
  const auto listed = read_properties(display, list_request);
  const XID client = client_of(display, window);
  std::vector<::Window> same;
  for (const unsigned long w : listed[0].items()) {
    // Counts the windows chosen so far together with the names already kept, so the last batch
    // asks for no more than there is room for.
    if (same.size() + out.size() >= kMaxOwners) break;
    // client_of compares bits of the ids without asking the server, so a long list costs no extra
    // round trips. `unseen` keeps out the window itself and the owners already visited.
    if (client_of(display, w) == client && unseen(w)) {
      seen.push_back(w);
      same.push_back(w);
    }
  }
  // With no next level to fill, the owners of these windows are not followed.
  if (!same.empty()) names_of(same, nullptr);
  return out;
}

WindowFacts read_window_facts(Display* display, ::Window window) {
  if (!display || window == None) return {};
  const auto requests = window_fact_requests(display, window);
  return window_facts_from(display, window, read_properties(display, requests));
}

// Runs the whole read for one field. A caller that wants several facts of a window does better to
// call read_window_facts once, as this and window_title each repeat the round trips.
std::string window_program(Display* display, ::Window window) { return read_window_facts(display, window).program; }

bool is_runtime_host(std::string_view stem) {
  std::string lower;
  // Only ASCII letters are folded, so the result does not depend on the locale.
  for (char c : stem) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  constexpr std::array<std::string_view, 14> exact = {"mono",   "mono-sgen", "mono-sgen64", "java",   "javaw",
                                                      "dotnet", "node",      "nodejs",      "electron", "gjs",
                                                      "pypy",   "pypy3",     "ruby",        "perl"};
  for (std::string_view name : exact) {
    if (lower == name) return true;
  }
  // python, python3, python3.11 and the like.
  if (lower.rfind("python", 0) == 0) {
    // The search starts at 6, the length of "python": "python3.11" has just digits and dots from
    // there and matches, as does plain "python", while "python-config" stops at the hyphen and
    // does not.
    return lower.find_first_not_of("0123456789.", 6) == std::string::npos;
  }
  return false;
}

std::string process_script(std::uint32_t pid, std::string_view stem) {
  if (pid == 0 || !is_script_interpreter(stem)) return {};
  const std::string proc = "/proc/" + std::to_string(pid);
  // O_CLOEXEC keeps the descriptor out of programs started by another thread in the meantime.
  const int fd = open((proc + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string line(kMaxCommandLine, '\0');
  std::size_t got = 0;
  // One read may return less than the whole command line, so this goes on until the end, an error
  // or a full buffer. An interrupted read is tried again; after any other error, what was already
  // read is still used.
  while (got < line.size()) {
    const ssize_t n = read(fd, line.data() + got, line.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  // Cuts off the unused zero bytes, which would otherwise look like empty arguments, since NUL is
  // what separates arguments in cmdline.
  line.resize(got);
  std::string script = script_argument(stem, line);
  // A bare name, or one in ".", is in the folder the process runs in,
  // which names the program as a folder in the path would.
  std::string_view name = script;
  while (name.starts_with("./")) name.remove_prefix(2);
  // In the folder /opt/tool, "./run.py" becomes "/opt/tool/run.py", while "lib/run.py" stays as
  // given. If the folder cannot be read, the script keeps its short name. `name` points into
  // `script`, so the joined text is built in full before it replaces it.
  if (!name.empty() && name.find('/') == std::string_view::npos) {
    std::array<char, 4096> buffer{};
    const ssize_t length = readlink((proc + "/cwd").c_str(), buffer.data(), buffer.size() - 1);
    if (length > 0) script = std::string(buffer.data(), static_cast<std::size_t>(length)) + "/" + std::string(name);
  }
  return sanitize_utf8(script);
}

bool is_terminal_window(std::string_view program, std::string_view instance, std::string_view window_class) {
  // Their programs, WM_CLASS instances and classes, lower-cased. Generic
  // values that other programs share (terminology's instance "main") are
  // left out.
  static constexpr std::string_view kTerminals[] = {
      "xterm",          "uxterm",         "mlterm",          "urxvt",          "rxvt",
      "urxvtc",         "rxvt-unicode",   "st",              "stterm",         "st-256color",
      "kitty",          "alacritty",      "foot",            "footclient",     "wezterm",
      "wezterm-gui",    "org.wezfurlong.wezterm", "konsole", "gnome-terminal", "gnome-terminal-server",
      "xfce4-terminal", "mate-terminal",  "lxterminal",      "qterminal",      "terminator",
      "tilix",          "com.gexperts.tilix", "sakura",      "terminology",    "kgx",
      "org.gnome.console", "ptyxis",      "org.gnome.ptyxis", "guake",         "tilda",
      "yakuake",        "cool-retro-term", "roxterm",        "eterm",          "aterm",
      "deepin-terminal", "contour",       "zutty",           "tabby",          "hyper",
      "ghostty",        "com.mitchellh.ghostty"};
  // Whole names are compared, not parts, so "st" does not match "first". One match among the three
  // is enough, and empty values are passed over.
  for (const std::string_view name : {program, instance, window_class}) {
    std::string lower(name);
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!lower.empty() && std::find(std::begin(kTerminals), std::end(kTerminals), lower) != std::end(kTerminals)) return true;
  }
  return false;
}

std::string window_instance_name(Display* display, ::Window window) {
  Property property;
  if (!read_property(display, window, XA_WM_CLASS, XA_STRING, property) || property.format != 8) return {};
  // The length comes from the item count, not from a terminator. Without a NUL in it, find gives
  // npos and the whole text is the instance.
  std::string_view all(reinterpret_cast<const char*>(property.data), property.items);
  return sanitize_latin1(all.substr(0, all.find('\0')));
}

// WM_CLASS holds "instance\0class\0"; the class is the second string.
std::string window_class_name(Display* display, ::Window window) {
  Property property;
  if (!read_property(display, window, XA_WM_CLASS, XA_STRING, property) || property.format != 8) return {};
  std::string_view all(reinterpret_cast<const char*>(property.data), property.items);
  const auto nul = all.find('\0');
  // Without a separator there is just an instance, so the class is empty, as in
  // facts_of_properties.
  if (nul == std::string_view::npos) return {};
  std::string_view rest = all.substr(nul + 1);
  return sanitize_latin1(rest.substr(0, rest.find('\0')));
}

std::string window_title(Display* display, ::Window window) { return read_window_facts(display, window).title; }

namespace {
std::atomic<std::uint64_t> active_changes{0};

// One lock covers both fields, so a reader cannot pair one change's window with another's number.
struct PublishedActive {
  std::mutex lock;
  ::Window window = None;
  std::uint64_t change = 0;  // 0: nothing published
};
PublishedActive published_active;
}  // namespace

std::uint64_t active_window_changes() { return active_changes.load(std::memory_order_acquire); }

// fetch_add gives the count before the addition, so the 1 makes it this change's own number,
// starting at 1. A watch should take the number first, then read the window and publish it: if
// another change comes in between, the number is already out of date and the window is not
// answered.
std::uint64_t note_active_window_change() { return active_changes.fetch_add(1, std::memory_order_acq_rel) + 1; }

void publish_active_window(::Window window, std::uint64_t change) {
  std::lock_guard lock(published_active.lock);
  if (change < published_active.change) return;  // the other watch already read a later one
  published_active.window = window;
  published_active.change = change;
}

namespace {

struct OwnClients {
  std::mutex lock;
  std::vector<XID> clients;
};
OwnClients own_clients;

}  // namespace

// With a resource mask of 0x1FFFFF, the id 0x3A00007 gives 0x3A00000, and so does any other id of
// that client. The mask is in the connection's setup data, so nothing is sent; the display must
// not be null.
XID client_of(Display* display, XID resource) {
  return resource & ~static_cast<XID>(xcb_get_setup(XGetXCBConnection(display))->resource_id_mask);
}

void note_own_client(Display* display, ::Window window) {
  if (!display || window == None) return;
  const XID client = client_of(display, window);
  std::lock_guard lock(own_clients.lock);
  if (std::find(own_clients.clients.begin(), own_clients.clients.end(), client) != own_clients.clients.end()) return;
  // At most 16 clients are remembered and a further one is dropped silently, so false from
  // of_own_client means not known as ours, rather than foreign.
  if (own_clients.clients.size() < 16) own_clients.clients.push_back(client);
}

bool of_own_client(Display* display, ::Window window) {
  if (!display || window == None) return false;
  const XID client = client_of(display, window);
  std::lock_guard lock(own_clients.lock);
  return std::find(own_clients.clients.begin(), own_clients.clients.end(), client) != own_clients.clients.end();
}

namespace {
std::atomic<std::uint64_t> monitor_change_count{0};
std::atomic<bool> monitor_watch_runs{false};
}  // namespace

std::uint64_t monitor_changes() { return monitor_change_count.load(std::memory_order_acquire); }
void note_monitor_change() { monitor_change_count.fetch_add(1, std::memory_order_acq_rel); }
bool monitors_watched() { return monitor_watch_runs.load(std::memory_order_acquire); }
void set_monitors_watched(bool watched) {
  // Whatever was read before the watch began, or while none ran, is not kept.
  note_monitor_change();
  // The count is raised before the flag is stored with release order, so a thread that sees the
  // new flag in monitors_watched also sees the raised count.
  monitor_watch_runs.store(watched, std::memory_order_release);
}

std::optional<::Window> known_active_window() {
  std::lock_guard lock(published_active.lock);
  // A window published for change 7 is no longer answered once the count is 8. nullopt means that
  // the caller has to ask the server, while a published None comes back as a value.
  if (published_active.change == 0 || published_active.change != active_window_changes()) return std::nullopt;
  return published_active.window;
}

}  // namespace corvanth::os::x11
