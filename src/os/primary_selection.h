#pragma once
// X11's PRIMARY selection as a quiet source of the selected text. Any
// application that shows a selection owns PRIMARY, so its text is the
// selection without a copy key, but PRIMARY outlives the selection that set
// it: it is used only when it is fresh.
//
// The freshness rule (primary_is_fresh): PRIMARY is fresh when
//   - its owner's client is the foreground window's client (the same
//     process), and
//   - its owner took it after the gesture began (a mouse read: the last
//     button press), or, for a shortcut read, while the foreground window
//     was the active window (in this turn or an earlier one) and after the
//     user's last key or button press in it; a click that made the window
//     active counts as a press in it when it landed inside it (it may have
//     clicked the selection away), a switch by the keyboard, the frame or
//     the task bar does not, so a selection still standing is read after
//     the user went elsewhere and came back, and
//   - a selecting gesture of the mouse in the foreground window (a drag, a
//     double or triple click, a Shift+click) counts as the owner taking
//     PRIMARY there at that press: some owners take PRIMARY once and keep
//     it across every later selection (mlterm), and their later selections
//     are as fresh as the first; a key or a plain click after it still
//     makes it stale, and
//   - for a shortcut read where the owner takes PRIMARY again as its
//     selection ends (Emacs puts the old region's text there, at the time of
//     the press that ended it, or just after), that last press was not one
//     that may have ended a selection: a key without Shift, or a click that
//     neither dragged nor followed another click at once. Times cannot tell
//     that press from one that made a selection; Shift+arrows, a drag and a
//     double click still count as selecting.
// Everything else is stale and not used: a selection left in another
// window (of the same program too), one older than the gesture, and one
// followed by a press that may have ended it (xterm, Emacs and Swing keep
// PRIMARY after a click elsewhere, C-g or Ctrl+End took the selection
// away). Keys and clicks in Corvanth's own windows (the player opened by
// the first of two presses) are never presses in the application, nor are
// the shortcut's own keys; so a selection still standing is read again by
// a second press. Owner times are the X server's (XFixes selection-owner
// notifications), compared with the server times of the presses, so no two
// clocks are mixed.
//
// Threads: any thread may ask; each answer waits at most until its deadline.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "os/foreground.h"

namespace corvanth::os {

enum class ReadCause : std::uint8_t { Gesture, Shortcut };

// What is known when a read asks, in X server milliseconds (0: unknown).
struct PrimaryFacts {
  std::uint32_t owner_process = 0;       // PRIMARY's owner's client's process
  std::uint32_t foreground_process = 0;  // the foreground window's
  std::uint64_t owner_since = 0;         // when the owner took PRIMARY
  std::uint64_t gesture_began = 0;       // the last button press
  bool taken_in_foreground = false;      // the owner took it while the foreground window was active
  bool foreground_is_active = false;     // _NET_ACTIVE_WINDOW names the foreground window
  std::uint64_t last_input = 0;          // the user's last key or button press in it (0: none)
  // That press may have ended a selection: a key without Shift, or a click
  // that neither dragged nor followed another click at once.
  bool last_input_may_deselect = false;
  // That press was a selecting gesture of the mouse: a drag (once released),
  // a double or triple click, or a click with Shift held.
  bool last_input_selects = false;
  // The owner takes PRIMARY again, keeping the old text, when its selection ends.
  bool owner_retakes_on_deselect = false;
};

bool primary_is_fresh(const PrimaryFacts& facts, ReadCause cause);

class PrimarySelection {
 public:
  virtual ~PrimarySelection() = default;
  // PRIMARY's text (UTF-8, its first `max_bytes` at most; the caller cuts
  // to whole characters) when it is fresh for a read of `foreground`; none
  // when stale, absent, or not in time.
  virtual std::optional<std::string> fresh_text(WindowHandle foreground, ReadCause cause, std::size_t max_bytes,
                                                std::chrono::steady_clock::time_point deadline) = 0;
};

// Desktops without PRIMARY.
class NoPrimarySelection final : public PrimarySelection {
 public:
  std::optional<std::string> fresh_text(WindowHandle, ReadCause, std::size_t,
                                        std::chrono::steady_clock::time_point) override {
    return std::nullopt;
  }
};

// This desktop's PRIMARY (lives for the whole run).
PrimarySelection& system_primary_selection();

}  // namespace corvanth::os
