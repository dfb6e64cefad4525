#pragma once
// One snapshot of what the user has selected in the foreground application:
// the quiet ways first, the clipboard last, and never the clipboard for a
// password manager, a page the browser extension handles, or a console.
#include <cstdint>
#include <memory>
#include <optional>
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
  // A copy whose text was answered early (read_selection's `early_copy`):
  // its end, which still holds the user's clipboard set aside (finish_copy);
  // with no text, a copy that never came, whose end is the late-copy guard
  // (CopyEnd::text_came).
  std::shared_ptr<CopyEnd> copy_end;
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
// gesture ended; early_copy: a read by copying answers the copy's first text
// with the copy's end in `copy_end` (copy_fallback_early), for the caller to
// show the text while the copy ends.
std::variant<Selection, CaptureProblem> read_selection(const SelectionServices& services, bool gesture, bool explicit_read,
                                                       bool space_held, bool early_copy = false);

// Ends a copy answered early: waits out the copy and puts the user's
// clipboard back; the text that replaces `selection.text` when the
// application copied again meanwhile (cleaned as that was), nothing when the
// text stands. Nothing at once for any other read.
std::optional<std::string> finish_copy(Selection& selection);

// The sentence that tells the user why a read by shortcut found nothing;
// `keys` is the read shortcut as the user sees it.
std::string capture_problem_text(CaptureProblem problem, std::string_view keys);

}  // namespace corvanth::selection
