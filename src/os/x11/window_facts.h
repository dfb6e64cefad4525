#pragma once
// Facts about one X11 top-level client window, read from the properties that
// the window's own client sets (EWMH and ICCCM). Each reader answers empty
// text when the fact cannot be read; none of them owns or changes the window.
// The Display* belongs to the calling thread.
#include <X11/Xlib.h>

#include "os/x11/properties.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace corvanth::os::x11 {

// What the readers below tell of one window, read together: one round trip
// for all the properties, and one more through XRes only for a client that
// publishes no _NET_WM_PID. Empty facts for a window that is gone.
struct WindowFacts {
  std::uint32_t process = 0;  // as window_pid, else client_process
  bool published_pid = false;  // the process came from _NET_WM_PID
  std::string program;        // as window_program
  std::string script;         // as process_script
  std::string title;          // as window_title
  std::string instance_name;  // as window_instance_name
  std::string class_name;     // as window_class_name
  std::vector<unsigned long> net_state;  // the atoms of _NET_WM_STATE
  // The windows the window names as its owners: the one it is transient
  // for (WM_TRANSIENT_FOR), its client leader (WM_CLIENT_LEADER) and its
  // window group (WM_HINTS), in that order, each once, never itself.
  std::vector<::Window> owners;
  std::vector<unsigned long> hints;  // WM_HINTS's fields
};
WindowFacts read_window_facts(Display* display, ::Window window);

// The same in two steps, for callers that batch the reads of many windows
// (properties.h read_properties): the requests, and the facts from their
// values, in the requests' order.
inline constexpr std::size_t kFactRequests = 8;
std::array<PropertyRequest, kFactRequests> window_fact_requests(Display* display, ::Window window);
WindowFacts window_facts_from(Display* display, ::Window window, std::span<const PropertyValue> values);

// What one owner of a window is called (see WindowFacts::owners), and the
// other windows of the X client that made it.
struct OwnerNames {
  std::string program;  // empty where it is the window's own process
  std::string instance_name;
  std::string class_name;
  std::string title;
  std::string script;  // as program
};

// The names of the window's owners, their owners in turn (a dialog of a
// dialog), at most kMaxOwners; and, where the window publishes no
// _NET_WM_PID (its process was asked of the server), the other managed
// windows (_NET_CLIENT_LIST) of the X client that made it. One round trip
// for each level of owners, two more for the client's windows.
inline constexpr std::size_t kMaxOwners = 16;
std::vector<OwnerNames> read_owner_names(Display* display, ::Window window, const WindowFacts& facts);

// The client part of a window's id (what the server's resource mask leaves):
// the same for every resource one X client made.
XID client_of(Display* display, XID resource);

// Interns `names` in one round trip at most (none for names Xlib has seen on
// this connection), in their order.
std::vector<Atom> intern_atoms(Display* display, std::initializer_list<const char*> names);

// The process id the client published in _NET_WM_PID.
std::optional<pid_t> window_pid(Display* display, ::Window window);

// The process of the client that created the window (any resource id
// works), asked of the X server through XRes; 0 when it cannot tell (a
// remote client, or the window is gone). Unlike _NET_WM_PID it needs no
// cooperation from the client, so it also knows unmapped helper windows
// such as clipboard owners.
std::uint32_t client_process(Display* display, XID resource);
// The same for two resources in one round trip.
std::pair<std::uint32_t, std::uint32_t> client_processes(Display* display, XID first, XID second);

// The program name: the process (_NET_WM_PID, else the client's process
// through XRes), then /proc/<pid>/exe, then the image's stem (image_stem);
// where that is a runtime hosting many programs (is_runtime_host), the
// WM_CLASS class (else its instance) names the program instead. Letter case
// as the file system or the window has it; lower-casing is the caller's.
// Empty when no process is found or it is not ours to read.
std::string window_program(Display* display, ::Window window);

// Mono, Java, .NET, Python, Node, Electron-style launchers and the like,
// by their image stem (any letter case).
bool is_runtime_host(std::string_view stem);

// The script a process runs when its image (by its stem) is an interpreter
// (is_script_interpreter: tclsh, wish, python3, java -jar…), as its command
// line names it (script_argument), a bare or "./" name joined to the
// process's working folder; empty for any other process, or when the
// command line cannot be read. One read of at most kMaxCommandLine bytes of
// /proc/<pid>/cmdline, and a readlink of its cwd for a bare name; nothing
// at all for a process that is no interpreter.
std::string process_script(std::uint32_t pid, std::string_view stem);

// Whether a window is a terminal emulator's, by its program (as
// window_program names it) or either WM_CLASS value, any of them, compared
// without letter case: mlterm's WM_CLASS is ("xterm", "mlterm"),
// gnome-terminal's ("gnome-terminal-server", "Gnome-terminal"),
// terminology's ("main", "terminology"). Ctrl+C there interrupts the
// program running inside, so no copy key is ever pressed in them.
bool is_terminal_window(std::string_view program, std::string_view instance, std::string_view window_class);

// The instance part of WM_CLASS (the first string); empty when unset.
std::string window_instance_name(Display* display, ::Window window);

// The class part of WM_CLASS (the second string, "Gnome-terminal" of
// "gnome-terminal-server\0Gnome-terminal"); empty when unset.
std::string window_class_name(Display* display, ::Window window);

// The title: _NET_WM_NAME (UTF-8), else WM_NAME in whatever encoding the
// client chose, converted to UTF-8. Invalid sequences become U+FFFD. The
// whole title; callers that keep a short form cut it themselves.
std::string window_title(Display* display, ::Window window);

// A count of the active window's changes, bumped by the threads that watch
// _NET_ACTIVE_WINDOW: facts kept from before a change are not answered again.
// note_active_window_change answers the count it made.
std::uint64_t active_window_changes();
std::uint64_t note_active_window_change();

// The active window a watch read after its change `change` (as counted
// above), so that other threads need not ask the server again; the window is
// answered only while no change came after it.
void publish_active_window(::Window window, std::uint64_t change);
std::optional<::Window> known_active_window();

// The clients (a window's XID bits outside the server's resource mask) that
// XRes told were this process's: their windows are known as ours without
// reading anything. Ours stay connected as long as the program runs.
void note_own_client(Display* display, ::Window window);
bool of_own_client(Display* display, ::Window window);

// A count of changes to the monitors, the work area and the settings
// manager, bumped by the foreground watch, which hears of them on the root
// window. Monitors read are kept only while such a watch runs.
std::uint64_t monitor_changes();
void note_monitor_change();
bool monitors_watched();
void set_monitors_watched(bool watched);

}  // namespace corvanth::os::x11
