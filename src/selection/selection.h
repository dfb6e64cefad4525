#pragma once
// One snapshot of what the user has selected in the foreground application:
// the quiet ways first, the clipboard last, and never the clipboard for a
// password manager, a page the browser extension handles, or a console.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "os/clipboard.h"
#include "os/clock.h"
#include "os/foreground.h"
#include "os/input.h"
#include "selection/clipboard_snapshot.h"
#include "selection/copy_fallback.h"
#include "selection/foreground.h"
#include "selection/readers.h"

namespace corvanth::selection {

struct Selection {
  std::string text;  // may be empty
  std::string app;
  std::string title;
  os::WindowHandle window = 0;
  std::optional<os::WindowHandle> focus;
  YesNo editable = YesNo::Unknown;
  os::Point cursor;
  YesNo page_works = YesNo::Unknown;
  YesNo page_private = YesNo::Unknown;
  bool quiet = false;
  bool gesture = false;
  // The window was judged a password manager's (by any of its names): the
  // text is empty, and the pill never shows.
  bool password_manager = false;
};

// Everything a read touches.
struct SelectionServices {
  os::Desktop& desktop;
  os::Clipboard& clipboard;
  os::Keyboard& keyboard;
  os::Clock& clock;
  SelectionReaders& readers;
  CaughtReporter report;
};

// gesture: a drag or double click ended the selection, or a read by
// shortcut; explicit: a read by shortcut; space_held: Space was down when the
// gesture ended.
std::variant<Selection, CaptureProblem> read_selection(const SelectionServices& services, bool gesture, bool explicit_read,
                                                       bool space_held);

// The sentence that tells the user why a read by shortcut found nothing;
// `keys` is the read shortcut as the user sees it.
std::string capture_problem_text(CaptureProblem problem, std::string_view keys);

}  // namespace corvanth::selection
