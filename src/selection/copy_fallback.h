#pragma once
// Reading the selection by copying: press Ctrl+C in the foreground
// application with the user's clipboard set aside, take the new text, and
// put the user's clipboard back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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
// most. `whole`, when given, tells whether that was all of the text.
// Expects the clipboard open.
std::optional<std::string> read_copied_text(os::Clipboard& clipboard, std::size_t keep_bytes, bool* whole = nullptr);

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
  std::uint64_t window = 0;   // the foreground window, 0 when unknown
};

// The text copied (maybe empty), or why none came: the strict snapshot's
// problem, or Nothing when the modifiers stayed down, the clipboard did not
// change within 400 ms, or no text could be read. The user's clipboard is
// put back only when it changed; one nobody touched is left as it is. An
// application that changes the clipboard twice within 20 ms is read after
// the second change, except on X11, where the first text is final and the
// user's clipboard goes back at once (a clipboard manager would keep the
// copy), and the late-copy guard undoes a second change. On X11 the user's
// clipboard is also kept from the application taking it back with the text
// read when one of its windows is activated later
// (Clipboard::keep_restored_from_retakes).
std::variant<std::string, CaptureProblem> copy_fallback(const CopyServices& services, const CopyTarget& target);

// The rest of a copy whose first text was handed on early (see
// copy_fallback_early): it holds the clipboard lock and the user's clipboard
// set aside until finish(), which the destructor calls when nobody did.
class CopyEnd {
 public:
  enum class After {
    Same,     // the first text stands
    Changed,  // the application copied again: `text` is what it holds now
    Lost,     // it copied again, and no text could be read from that
  };
  struct Outcome {
    After after = After::Same;
    std::string text;
  };
  struct State;

  explicit CopyEnd(std::unique_ptr<State> state);
  CopyEnd(const CopyEnd&) = delete;
  CopyEnd& operator=(const CopyEnd&) = delete;
  ~CopyEnd();

  // False for the end of a copy that never came (EarlyCopy::nothing): its
  // finish is the late-copy guard alone, and says Same.
  bool text_came() const;

  // Waits, as copy_fallback does, until the clipboard has stayed put for
  // 20 ms (or the copy's deadline), reads the text again when it changed
  // after the first read, and puts the user's clipboard back; on X11 puts it
  // back at once. Once only.
  Outcome finish();

 private:
  std::unique_ptr<State> state_;
};

struct EarlyCopy {
  std::string text;
  std::unique_ptr<CopyEnd> end;  // null: the copy is over, the text final
  // The clipboard never changed by the copy's deadline: no text (the answer
  // is Nothing), and `end` is the late-copy guard, which undoes a copy
  // landing after all within kLateCopyGuard.
  bool nothing = false;
};

// copy_fallback, with the copy's text answered as soon as the clipboard has
// changed with text on it and that text was read, so that showing it runs
// beside the wait for a second change and the restore (`end`); and a copy
// that never came answered at its deadline, the late-copy guard left to its
// end.
std::variant<EarlyCopy, CaptureProblem> copy_fallback_early(const CopyServices& services, const CopyTarget& target);

}  // namespace corvanth::selection
