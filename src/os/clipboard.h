#pragma once
// The system clipboard, in the terms the clipboard rules are written in:
// numbered formats with registered names, one block of bytes per format, an
// open/close bracket around every operation and a sequence number that moves
// whenever the contents change. Windows maps onto this directly; the X11
// backend plays CLIPBOARD through it (formats are target atoms, "open" claims
// the clipboard thread, closing after writes takes the selection ownership).
//
// Every call except try_open and sequence_number expects the clipboard to be
// open on the calling thread. Implementations are not thread-safe by
// themselves: callers serialise their operations with CLIPBOARD_LOCK.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanth::os {

using ClipboardFormat = std::uint32_t;

// Which rules decide what of a clipboard can be saved and put back.
enum class ClipboardRules {
  Windows,  // numbered Win32 formats (classify_formats)
  X11,      // selection targets (classify_targets)
};

// The outcome of reading one format within a byte budget.
struct ClipboardRead {
  // (Not "Status": Xlib defines that as a macro.)
  enum class Outcome {
    Missing,     // no data could be had (no handle, size 0, lock failed, owner gone)
    OverBudget,  // the data is larger than the budget; nothing was copied
    Read,        // `bytes` holds the data
  };
  Outcome outcome = Outcome::Missing;
  std::string bytes;
  // What the read takes from the budget. Usually bytes.size(); an enhanced
  // metafile whose size was learned but whose bits then failed costs its size.
  std::size_t cost = 0;
  // read_prefix only: the data went on past `bytes`.
  bool longer = false;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual ClipboardRules rules() const = 0;

  // One attempt to open the clipboard for the calling thread, with no owner
  // window. open_clipboard (selection/clipboard_snapshot.h) does the retries.
  virtual bool try_open() = 0;
  // Closes after try_open succeeded; a failed close is ignored by callers.
  virtual void close() = 0;

  // The formats on offer, in the clipboard's enumeration order (duplicates
  // possible), each with its registered name (empty for standard formats).
  virtual std::vector<std::pair<ClipboardFormat, std::string>> formats() = 0;

  // A format's whole block (Windows: exactly GlobalSize bytes) when it fits
  // the budget.
  virtual ClipboardRead read_bytes(ClipboardFormat format, std::size_t budget) = 0;
  // The start of a format's block: at most `max` bytes (Read, with `longer`
  // when the data went on). Where the transfer allows, the rest is never
  // fetched: a reader that keeps only the start pays only for the start.
  // The bytes are cut where the byte count falls, not on a character.
  virtual ClipboardRead read_prefix(ClipboardFormat format, std::size_t max) = 0;
  // The enhanced metafile's bits (Windows CF_ENHMETAFILE only).
  virtual ClipboardRead read_enhanced_metafile(std::size_t budget) = 0;

  // Empties the clipboard and makes the caller its writer.
  virtual bool empty() = 0;
  // Puts one block on the clipboard; true when the clipboard took it.
  virtual bool set_bytes(ClipboardFormat format, std::string_view bytes) = 0;
  // The same, handing the block over: a clipboard that keeps its own copy
  // (X11, which serves the data itself) keeps this one instead of copying a
  // large restore once more.
  virtual bool take_bytes(ClipboardFormat format, std::string bytes) { return set_bytes(format, bytes); }
  virtual bool set_enhanced_metafile(std::string_view bits) = 0;
  // The number of a registered format name, registering it when new.
  virtual std::optional<ClipboardFormat> register_format(std::string_view name) = 0;

  // Moves on every change of contents (including our own writes); may be
  // called without opening the clipboard.
  virtual std::uint32_t sequence_number() = 0;
  virtual bool is_format_available(ClipboardFormat format) = 0;

  // The format that carries plain text, and how its bytes are encoded:
  // Windows CF_UNICODETEXT (UTF-16LE, ended by a zero unit), X11 UTF8_STRING.
  virtual ClipboardFormat text_format() const = 0;

  // The process that owns the current contents, when the system tells.
  virtual std::optional<std::uint32_t> owner_process() = 0;

  // After a restore: until `grace` has passed, or the next operation opens
  // the clipboard, contents written by `process` (the application that was
  // asked to copy and answered late, or twice) are replaced by the restored
  // contents once more. Writes by any other process are left alone.
  virtual void keep_restored(std::uint32_t process, std::chrono::milliseconds grace) = 0;

  // After a restore that followed a copy by `process` in `window` whose
  // text began with `copied` (the text format's bytes as read, UTF-8;
  // `whole` when that was all of it): while the restored contents stand,
  // `process` taking the clipboard again with that same text within
  // `after_focus` of `window` getting the keyboard focus, with no key or
  // mouse button pressed since (an application that puts its last copy
  // back each time it is activated: when the player hands the focus back,
  // and after) has the restored contents put back once more, each time.
  // Any other change of the clipboard, the person's own copy after a press
  // and that process writing another text or at another moment among them,
  // and the next operation end it. X11 alone hears focus, presses and owner
  // changes as they happen; on Windows nothing is done.
  virtual void keep_restored_from_retakes(std::uint32_t process, std::uint64_t window, std::string copied, bool whole,
                                          std::chrono::milliseconds after_focus) {
    (void)process;
    (void)window;
    (void)copied;
    (void)whole;
    (void)after_focus;
  }

  // Around a conversion of another selection (X11's PRIMARY, read quietly)
  // whose owner, window `owner` of `process`, may answer it by taking the
  // clipboard with its selection (a word processor does). Called just
  // before the conversion: every data format the clipboard offers is asked
  // of its owner, and the call returns once the server has passed those
  // requests on, so that owner answers them all before it can lose the
  // clipboard; the answers are set aside. It returns after `wait` at the
  // latest, setting nothing aside then. A client seen before to take
  // nothing after a conversion is not watched again while it is connected,
  // and costs the call nothing.
  // conversion_ended: from now until `watch` has passed, `process` taking
  // the clipboard before the person presses a key or a mouse button has
  // what was set aside put back, byte for byte (each time). Any other
  // owner's copy, a press, the end of the watch and the next operation end
  // it. Windows has no such selection: nothing is done there.
  // True when a watch stands (conversion_ended is then to follow).
  virtual bool keep_through_conversion(std::uint32_t process, std::uint64_t owner, std::chrono::milliseconds wait) {
    (void)process;
    (void)owner;
    (void)wait;
    return false;
  }
  virtual void conversion_ended(std::chrono::milliseconds watch) { (void)watch; }

  // From now until called again with none, every read (each transfer of
  // read_bytes and formats, however steadily its owner makes progress) ends
  // within `total` together: a slower one is Missing. Windows reads data the
  // owner has already handed over, so only X11 needs it.
  virtual void limit_reads(std::optional<std::chrono::milliseconds> total) { (void)total; }

  // X11: of the targets the clipboard answers itself (TARGETS, MULTIPLE,
  // TIMESTAMP), those the list of targets names after the next close, in
  // place of all three: a restore names those the user's owner named, so
  // the list put back is the user's. TARGETS is named all the same (the
  // list answers it). Each of them is answered whether named or not, as
  // the protocol asks of every owner. Called between empty and close.
  virtual void name_protocol_targets(std::vector<ClipboardFormat> targets) { (void)targets; }

  // The formats, with their contents, that ask clipboard history, sync and
  // managers to leave what we write alone.
  virtual std::vector<std::pair<std::string, std::string>> private_markers() const = 0;

  // After writing: whether `process` (0: any other client) has fetched data,
  // not only the list of formats, from what the program last wrote. X11,
  // where a paste pulls the data from the program, can tell; a clipboard
  // that holds its own copy of the data cannot, and always answers false.
  virtual bool fetched_by(std::uint32_t process) {
    (void)process;
    return false;
  }
};

// The clipboard of the desktop this program runs on (one per process).
Clipboard& system_clipboard();

}  // namespace corvanth::os
