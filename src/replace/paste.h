#pragma once
// Putting an answer in place of the selection: the answer goes on the
// clipboard, the window the text came from comes back to the front with
// its old focus, Ctrl+V is pressed there, and the user's clipboard is put
// back. When a dialog is in the way, or the window does not come back as it
// was, the answer stays on the clipboard for the user to paste.
//
// Threads: paste_text blocks for up to about three seconds (the waits on
// the target and the clipboard); it runs on a task thread, never on the
// main thread, and holds CLIPBOARD_LOCK for its whole run.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/clipboard.h"
#include "os/clock.h"
#include "os/foreground.h"
#include "os/input.h"
#include "os/target_window.h"
#include "os/window_focus.h"
#include "player/player.h"
#include "selection/copy_fallback.h"

namespace corvanth {

// The numbers are part of the record.
enum class PasteOutcome : std::uint8_t {
  Pasted = 0,  // Ctrl+V went to the target and the user's clipboard is back
  Copied = 1,  // the answer was left on the clipboard for the user to paste
  Failed = 2,  // nothing was pasted and the user's clipboard is as it was
};

// "pasted", "copied", "failed".
std::string_view outcome_word(PasteOutcome outcome);

struct PasteServices {
  os::Clipboard& clipboard;
  os::Keyboard& keyboard;
  os::Clock& clock;
  os::WindowFocus& window_focus;
  os::TargetWindows& targets;
  os::Desktop& desktop;
  selection::CaughtReporter report;
};

// The waits, polled every kPastePoll.
inline constexpr std::chrono::milliseconds kForegroundWait{600};
inline constexpr std::chrono::milliseconds kFocusWait{600};
// After Ctrl+V, before the user's clipboard goes back: the longest a target
// may take to read the answer. Shorter when the clipboard can tell that the
// target has fetched it (X11).
inline constexpr std::chrono::milliseconds kPasteSettle{500};
inline constexpr std::chrono::milliseconds kPastePoll{15};

// Whether a target can be pasted into at all: it names a window and its
// place is editable or may be.
bool can_paste_into(const std::optional<PasteTarget>& target);

// html: the answer with its formatting, when it has any.
PasteOutcome paste_text(const PasteServices& services, const PasteTarget& target, std::string_view text,
                        std::optional<std::string_view> html);

}  // namespace corvanth
