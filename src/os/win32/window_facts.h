#pragma once
// Facts about one Win32 window: class name, title and program name. Each
// answers empty text when the fact cannot be read (a gone window, a process
// we may not open); none of them owns or changes the window.
#include <windows.h>

#include <string>

namespace corvanth::os::win32 {

// GetClassNameW into 256 units, decoded (unpaired surrogates become U+FFFD).
std::string window_class_name(HWND window);

// The whole window title (GetWindowTextLengthW + GetWindowTextW), decoded.
// Callers that keep a short form (the foreground window's 300 scalar
// values) cut it themselves.
std::string window_title(HWND window);

// The stem of the process image (QueryFullProcessImageNameW, Win32 path
// form, through a PROCESS_QUERY_LIMITED_INFORMATION handle); empty when the
// process cannot be opened or queried. Letter case as the system reports it.
std::string window_process_name(HWND window);

}  // namespace corvanth::os::win32
