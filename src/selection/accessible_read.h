#pragma once
// The quiet read of the selection through the desktop's accessibility tree
// (UI Automation, AT-SPI): the focused element's selected text, its password
// stop, the one delayed retry, the clean-up of its line breaks, and the
// rebuilding of the breaks that some applications leave out of a range that
// spans table cells or paragraphs.
//
// Runs on the calling thread (a watcher's settle thread or a read thread),
// keeps nothing between calls, and bounds every call into the other
// application by its deadline.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/accessibility.h"
#include "os/clock.h"
#include "selection/readers.h"

namespace corvanth::selection {

using GridCell = os::TableCell;

// Each call into the other application waits at most this long.
inline constexpr std::chrono::milliseconds kAccessibilityCallTimeout{400};
// A whole read (every call of it together) ends by then: a hostile element
// that answers each call just in time cannot hold a read for long.
inline constexpr std::chrono::milliseconds kAccessibilityReadBudget{2000};
// The wait before the one retry.
inline constexpr std::chrono::milliseconds kAccessibilityRetryWait{150};
// Characters taken from one selected range, and from all of them together:
// only what the card keeps is fetched. The card keeps 5,000 UTF-16 units
// (player/show.h), and a character is at least one; the clean-ups that
// follow (line breaks, a browser's padding) at most halve a text. So twice
// that and a little more still holds more than the card keeps when the
// selection is longer, and the card knows it was cut.
inline constexpr std::size_t kMaxRangeChars = 2 * 5000 + 16;
// A selection whose start that long is only white space is read again this
// far, so that text after a long run of blanks is still found.
inline constexpr std::size_t kMaxBlankStartChars = 65536;
// Selected ranges read at most (multi-caret editors).
inline constexpr std::size_t kMaxRanges = 1024;
// Table cells and paragraphs collected at most while rebuilding line breaks.
inline constexpr std::size_t kMaxRebuildCells = 200;
inline constexpr std::size_t kMaxRebuildParagraphs = 200;

// The focused element's selected text: Found (text, whether it takes text,
// and whether the tree was unsure of its offsets), NotFound (no element, no
// text, an editor's blank input surface, a blank range the tree was unsure
// of), or Stop (a password field, one that will not say whether it is one,
// or a text field whose label names a secret). An answer from a terminal's
// screen says so.
ReadAnswer uia_selected_text(os::AccessibilityTree& tree, os::Clock& clock);

// Whether the tree's text and the window's own PRIMARY name the same
// selection: the same text, white space aside, or, where both hold more than
// the card keeps, one the start of the other.
bool same_selection(std::string_view tree_text, std::string_view primary_text);

// A non-blank first answer and Stop are final; otherwise wait 150 ms and
// read once more, and that second answer is final.
ReadAnswer uia_selected_text_retry(const ReadAnswer& first, os::AccessibilityTree& tree, os::Clock& clock);

// False for the window classes whose first answer is final (compared
// exactly), true for every other class.
bool needs_uia_retry(std::string_view window_class);

// CR LF, CR and vertical tab become LF; where the text holds BEL (a cell
// separator some applications use), BEL BEL and BEL LF become LF, every other
// BEL a tab, and one final tab is dropped.
std::string normalize_newlines(std::string_view text);

// An editor's hidden input surface (a class word "inputarea" or
// "native-edit-context") or a data item that reports a blank text: it holds
// no selection of its own.
bool is_editor_surface(std::int32_t control_type, std::string_view class_name, std::string_view text);

// The text of a single selected range with the line breaks that its cells or
// paragraphs show, when they account for exactly its text; otherwise the
// text unchanged. `deadline` gives each walk its end.
std::string rebuild_line_breaks(os::FocusedElement& element, std::size_t range, std::string text,
                                const std::function<os::Deadline()>& deadline);

// Cells that hold exactly the text (white space aside), as rows of
// tab-separated trimmed cells joined by LF; none otherwise.
std::optional<std::string> text_from_cells(std::string_view text, const std::vector<GridCell>& cells);

// Two or more non-blank paragraphs that run together to exactly the trimmed
// text, trimmed and joined by LF; none otherwise.
std::optional<std::string> text_from_paragraphs(std::string_view text, const std::vector<std::string>& paragraphs);

}  // namespace corvanth::selection
