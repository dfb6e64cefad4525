#pragma once
// The foreground window as the selection code sees it at one moment.
#include <string>
#include <string_view>
#include <vector>

#include "os/foreground.h"

namespace corvanth::selection {

struct ForegroundWindow {
  std::string app;     // image stem of the process; empty when unreadable
  std::string title;   // trimmed, at most 300 scalar values
  std::string class_name;
  os::WindowHandle window = 0;
  std::optional<os::WindowHandle> focus;
  bool quiet = false;
  bool console = false;
  std::string instance_name;  // X11: WM_CLASS's instance; class_name is its class
  std::vector<os::OwnerNames> owners;  // the windows that own it (os/foreground.h)
  std::string script;  // X11: the script an interpreter's process runs (os/foreground.h)
};

// White space trimmed at both ends, then the first 300 scalar values.
std::string short_title(std::string_view title);

ForegroundWindow foreground_window(os::Desktop& desktop);

// Whether the program (an image stem, any case) is Corvanth itself. A mouse
// selection in its own windows is never read: a drag over the snip overlay
// or the card is no selection of the person's, and asking our own process's
// accessibility tree for text its web views do not hold makes GTK complain
// on our terminal.
bool is_own_program(std::string_view app);

}  // namespace corvanth::selection
