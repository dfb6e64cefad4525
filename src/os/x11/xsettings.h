#pragma once
// The XSETTINGS that a desktop's settings manager publishes (the freedesktop
// XSETTINGS protocol): the property _XSETTINGS_SETTINGS on the window that
// owns the selection _XSETTINGS_S<screen>. GTK reads its window scale from
// there (Gdk/WindowScalingFactor) unless GDK_SCALE overrides it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Xlib's own declaration, so that the parser's tests need no Xlib macros.
typedef struct _XDisplay Display;

namespace corvanth::os::x11 {

// The settings manager's data for the default screen, at most 64 KiB;
// nothing when no manager runs.
std::optional<std::string> read_xsettings(Display* display);
// The same from a manager window already found (0: none).
std::optional<std::string> read_xsettings_of(Display* display, unsigned long manager);
// The name of the selection whose owner is the default screen's manager.
std::string xsettings_selection(Display* display);

// The integer setting `name` in XSETTINGS data; nothing when the data holds
// no such integer or is cut short or malformed anywhere before it.
std::optional<std::int32_t> xsettings_integer(std::string_view data, std::string_view name);

// The scale GTK gives its windows on this display: GDK_SCALE when it holds a
// whole number from 1 to 64, else the Gdk/WindowScalingFactor setting (1 to
// 64), else 1.
int gtk_window_scale(Display* display);
// The same with the manager window already found (0: none).
int gtk_window_scale_of(Display* display, unsigned long manager);

}  // namespace corvanth::os::x11
