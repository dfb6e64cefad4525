#pragma once
// Reading the selection by copying: press Ctrl+C in the foreground
// application with the user's clipboard set aside, take the new text, and
// put the user's clipboard back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "os/clipboard.h"
#include "os/clock.h"
#include "os/input.h"
#include "selection/clipboard_snapshot.h"

namespace corvanth::selection {

// Records a caught error that points to a fault in the program.
using CaughtReporter = void (*)(std::string_view code, std::string_view message);

struct CopyServices {
  os::Clipboard& clipboard;
  os::Keyboard& keyboard;
  os::Clock& clock;
  CaughtReporter report;
};

// How long the user's restored clipboard is kept against a late write by
// the application that was asked to copy, and how long a copy that never
// came is still waited for before the snapshot is dropped (see
// copy_fallback).
inline constexpr std::chrono::milliseconds kLateCopyGuard{500};

// How much of the copied text is read: the card keeps 5,000 UTF-16 units,
// which no encoding the clipboard uses spends more than 4 bytes on, so the
// rest of a long copy is never fetched. The start still holds more than the
// card keeps, so the card knows the text was longer.
inline constexpr std::size_t kCopyTextBytes = 4 * 5000 + 16;

// How far past a start of only white space the copied text is read for
// words (a terminal's selection may begin with many blank lines); past it the
// copy counts as white space alone.
inline constexpr std::size_t kCopyWhiteSpaceBytes = std::size_t{1} << 20;

// The clipboard's text cut to at most `keep_bytes` bytes of its encoding
// and never inside a character; nothing when it holds no text. A start of
// only white space is read on, to `keep_bytes` + kCopyWhiteSpaceBytes at
// most. Expects the clipboard open.
std::optional<std::string> read_copied_text(os::Clipboard& clipboard, std::size_t keep_bytes);

// True when Ctrl, Alt, Shift, both Windows keys and the key of a pressed
// global shortcut are up; false when one stayed down for 1.5 s. The keys are always tested at least once.
bool wait_modifiers_released(os::Keyboard& keyboard, os::Clock& clock);

// Ctrl down, key down, key up, Ctrl up in one batch, tagged with the input marker.
void send_ctrl_key(os::Keyboard& keyboard, std::uint16_t key);

// What the copy presses: Ctrl+C, or Ctrl+Shift+C in a terminal, where
// Ctrl+C would interrupt the program running in it.
struct CopyTarget {
  std::uint32_t process = 0;  // the foreground window's process, 0 when unknown
  bool terminal = false;
};

// The text copied (maybe empty), or why none came: the strict snapshot's
// problem, or Nothing when the modifiers stayed down, the clipboard did not
// change within 400 ms, or no text could be read. The user's clipboard is
// put back only when it changed; one nobody touched is left as it is.
std::variant<std::string, CaptureProblem> copy_fallback(const CopyServices& services, const CopyTarget& target);

}  // namespace corvanth::selection
