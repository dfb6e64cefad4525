#pragma once
// Facts about one X11 top-level client window, read from the properties that
// the window's own client sets (EWMH and ICCCM). Each reader answers empty
// text when the fact cannot be read; none of them owns or changes the window.
// The Display* belongs to the calling thread.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace corvanth::os::x11 {

// The process id the client published in _NET_WM_PID.
std::optional<pid_t> window_pid(Display* display, ::Window window);

// The process of the client that created the window (any resource id
// works), asked of the X server through XRes; 0 when it cannot tell (a
// remote client, or the window is gone). Unlike _NET_WM_PID it needs no
// cooperation from the client, so it also knows unmapped helper windows
// such as clipboard owners.
std::uint32_t client_process(Display* display, XID resource);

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

// The instance part of WM_CLASS (the first string); empty when unset.
std::string window_instance_name(Display* display, ::Window window);

// The class part of WM_CLASS (the second string, "Gnome-terminal" of
// "gnome-terminal-server\0Gnome-terminal"); empty when unset.
std::string window_class_name(Display* display, ::Window window);

// The title: _NET_WM_NAME (UTF-8), else WM_NAME in whatever encoding the
// client chose, converted to UTF-8. Invalid sequences become U+FFFD. The
// whole title; callers that keep a short form cut it themselves.
std::string window_title(Display* display, ::Window window);

}  // namespace corvanth::os::x11
