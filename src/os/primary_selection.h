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
//     was the active window (after it last became active) and after the
//     user's last key or button press in it.
// Everything else is stale and not used: a selection left in another
// window, one made before the window was switched to, one older than the
// gesture, and one followed by a press that may have ended it (xterm,
// Emacs and Swing keep PRIMARY after a click elsewhere, C-g or Ctrl+End
// took the selection away). A visit to Corvanth's own windows (the player
// opened by the first of two presses) neither counts as a switch nor its
// keys and clicks as presses in the application, and the shortcut's own
// keys are never the application's; so a selection still standing is read
// again by a second press. Owner times are the X server's (XFixes
// selection-owner notifications), compared with the server times of the
// presses and of the _NET_ACTIVE_WINDOW change, so no two clocks are mixed.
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
  std::uint64_t active_since = 0;        // when the foreground window became active
  bool foreground_is_active = false;     // _NET_ACTIVE_WINDOW names the foreground window
  std::uint64_t last_input = 0;          // the user's last key or button press in it (0: none)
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
