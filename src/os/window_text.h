#pragma once
// A whole window's text through the accessibility tree, for Ask: the
// largest element inside the window that offers its text (UI Automation's
// text pattern on Windows; AT-SPI's Text interface on X11), password fields
// never read. Ask tries documents first, then any text element that covers
// a good part of the window, then the window's edit control
// (os/edit_controls.h).
//
// Threads: a reader belongs to the thread that made it (its COM apartment)
// and is used and dropped there. Every call into another program is bounded
// by the reader's time-out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/accessibility.h"
#include "os/foreground.h"

namespace corvanth::os {

enum class TextSearch : std::uint8_t {
  // Documents only: UI Automation's Document control type; on AT-SPI the
  // document roles, a multi-line text view and a terminal.
  Documents,
  // Any element that offers its text, when it covers at least a quarter of
  // the window (covers_a_quarter); a few small fields in a large window are
  // not the window's text.
  Any,
};

// The element's area times 4 is at least the window's area, which is above 0.
constexpr bool covers_a_quarter(std::uint64_t part_area, std::uint64_t window_area) {
  return window_area > 0 && part_area >= window_area / 4 + (window_area % 4 != 0);
}

// What one search of a window found.
struct FoundText {
  // The whole text of the largest element found (a later one wins a tie) at
  // most `max_chars` characters, untrimmed; none when there is no element,
  // anything fails, or the text is blank.
  std::optional<std::string> text;
  // The window's program is not in the tree at all (on X11: none of the
  // accessibility bus's applications is its process), so no other search
  // of the tree can find its text.
  bool program_absent = false;
};

class WindowTextReader {
 public:
  virtual ~WindowTextReader() = default;
  virtual FoundText window_text(WindowHandle window, TextSearch search, std::size_t max_chars) = 0;
};

class WindowTexts {
 public:
  virtual ~WindowTexts() = default;
  // Prepares the reads on the calling thread, each call into another
  // program bounded by `timeout`, fields `secret_field` tells a secret
  // never read (a password field shown in the clear, its eye pressed, is a
  // plain text field with the label it had); none when the desktop has no
  // accessibility tree to ask.
  virtual std::unique_ptr<WindowTextReader> reader(std::chrono::milliseconds timeout, SecretField secret_field) = 0;
};

// This desktop's implementation; lives for the whole run.
WindowTexts& system_window_texts();

}  // namespace corvanth::os
