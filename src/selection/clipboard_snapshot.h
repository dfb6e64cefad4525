#pragma once
// Setting the user's whole clipboard aside and putting it back, so that the
// program's own copy and paste leave the user's clipboard as it was.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "os/clipboard.h"
#include "os/clock.h"

namespace corvanth::selection {

using os::ClipboardFormat;

// Why a snapshot, or a read by copying, failed. The numbers are part of the
// record: Nothing 0, TooBig 1, TooSlow 2.
enum class CaptureProblem : std::uint8_t {
  Nothing = 0,  // the clipboard did not open, or no text came
  TooBig = 1,   // the saved data would pass the budget
  TooSlow = 2,  // saving took longer than one second
  Private = 3,  // a private window's quiet reads gave nothing, and it is never copied from
};

// Everything one snapshot may hold, counted as block sizes.
inline constexpr std::size_t kSnapshotBudget = std::size_t{128} * 1024 * 1024;

enum class FormatKind : std::uint8_t {
  Bytes,             // the format's block, copied whole
  EnhancedMetafile,  // CF_ENHMETAFILE's bits
  Placeholder,       // no data; written back as one byte 0
  Protocol,          // X11: a target every owner answers itself; only its name is kept
};

struct ClipboardEntry {
  ClipboardFormat format = 0;
  FormatKind kind = FormatKind::Bytes;
  std::string data;  // empty for a placeholder
  bool operator==(const ClipboardEntry&) const = default;
};

// The user's clipboard set aside, in enumeration order; may be empty.
struct ClipboardSnapshot {
  std::vector<ClipboardEntry> entries;
  // X11: the protocol targets (FormatKind::Protocol) the user's owner named.
  std::vector<ClipboardFormat> protocol;
};

// Win32 format numbers the rules name.
namespace cf {
inline constexpr ClipboardFormat Text = 1;
inline constexpr ClipboardFormat Bitmap = 2;
inline constexpr ClipboardFormat MetafilePict = 3;
inline constexpr ClipboardFormat OemText = 7;
inline constexpr ClipboardFormat Dib = 8;
inline constexpr ClipboardFormat Palette = 9;
inline constexpr ClipboardFormat UnicodeText = 13;
inline constexpr ClipboardFormat EnhMetafile = 14;
inline constexpr ClipboardFormat Locale = 16;
inline constexpr ClipboardFormat DibV5 = 17;
}  // namespace cf

using FormatList = std::vector<std::pair<ClipboardFormat, std::string>>;
using FormatPlan = std::vector<std::pair<ClipboardFormat, FormatKind>>;

// Which Win32 formats are saved, and how. Pure.
FormatPlan classify_formats(const FormatList& formats);

// The X11 counterpart: which selection targets are saved. Pure.
FormatPlan classify_targets(const FormatList& targets);

// The plan for a clipboard, by its own rules.
FormatPlan plan_formats(os::ClipboardRules rules, const FormatList& formats);

// Serialises every copy and paste of the program. Guards no data.
extern std::mutex CLIPBOARD_LOCK;

// Up to 10 attempts to open the clipboard, 20 ms apart (also after the last).
bool open_clipboard(os::Clipboard& clipboard, os::Clock& clock);

// Strict: over the budget is TooBig and more than one second is TooSlow.
// Not strict: formats over the budget are left out and time is unbounded.
std::variant<ClipboardSnapshot, CaptureProblem> snapshot_clipboard(os::Clipboard& clipboard, os::Clock& clock,
                                                                   bool strict);

// Writes the snapshot back. Windows adds the privacy markers when it held
// anything (the restore is no new copy for clipboard history or sync); X11
// offers exactly the user's targets, the protocol's own named as the user's
// owner named them, and no marker (a clipboard manager that sees the user's
// contents come back takes nothing new from them).
// True when the clipboard opened; false when it stayed busy, in which case
// the snapshot is gone.
// The snapshot's blocks are handed to the clipboard (a restore of several
// large formats copies none of them again); pass a copy to keep it.
bool restore_clipboard(os::Clipboard& clipboard, os::Clock& clock, ClipboardSnapshot snapshot);

// The clipboard is held open by the caller for both.
bool set_clipboard_bytes(os::Clipboard& clipboard, ClipboardFormat format, std::string_view bytes);
void mark_clipboard_private(os::Clipboard& clipboard);

// Plain text from the text format's block, in the clipboard's encoding.
// Windows: UTF-16LE up to the first zero unit, never past the block's end
// (a block without a terminator is read to its last whole unit).
std::string decode_clipboard_text(os::ClipboardRules rules, std::string_view block);

}  // namespace corvanth::selection
