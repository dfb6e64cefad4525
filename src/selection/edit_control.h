#pragma once
// Reading classic Edit and RichEdit controls of other programs with window
// messages: the selection of the foreground window's focused control (for
// read_selection, after the accessibility read found nothing) and the whole
// text of a window's largest edit control (for Ask's window read). Password
// controls are never read.
//
// Runs on the calling thread; each message waits at most 400 ms for the
// other program (not at all for a hung one), and nothing is kept between
// calls. On a desktop without edit controls every answer is "not found".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/edit_controls.h"
#include "selection/readers.h"

namespace corvanth::selection {

enum class EditKind : std::uint8_t {
  PlainEdit = 0,  // positions are UTF-16 units
  RichEdit = 1,   // a CR LF pair counts as one position
  NotEdit = 2,
};

inline constexpr std::chrono::milliseconds kEditMessageTimeout{400};
// UTF-16 units fetched from one control at most.
inline constexpr std::size_t kMaxEditUnits = 0x800000;
// Characters of a selection handed on at most.
inline constexpr std::size_t kMaxEditSelectionChars = 65536;
// Descendant windows looked at when choosing a window's edit control.
inline constexpr std::size_t kMaxEditDescendants = 10000;
// The limit Ask's window read passes to edit_control_text.
inline constexpr std::size_t kAskEditTextLimit = 200000;

// "edit"/"richedit" are plain, a longer "richedit…" is rich, after ASCII
// lower-casing; a "WindowsForms10." class is judged by its next part.
EditKind edit_class_kind(std::string_view class_name);

// The text between two selection ends (either order), as UTF-8 with unpaired
// surrogates as U+FFFD, at most 65,536 characters.
std::string selected_range_of(std::u16string_view units, std::uint32_t start, std::uint32_t end, EditKind kind);

// The focused control of `window`: Found (selected text, editable), NotFound,
// or Stop for a password control (by style, by a password character, or one
// that will not answer whether it has one).
ReadAnswer edit_control_selection(os::EditControls& controls, os::WindowHandle window);

// An edit control that is not a password control.
bool is_readable_edit(os::EditControls& controls, os::WindowHandle window);

// The largest visible readable edit control among the window's descendants;
// a later one wins a tie.
std::optional<os::WindowHandle> largest_edit_child(os::EditControls& controls, os::WindowHandle window);

// The whole text of the window's largest edit control when `accept` (its
// area, the window's area) agrees: at most `limit` units, none when blank.
std::optional<std::string> edit_control_text(os::EditControls& controls, os::WindowHandle window, std::size_t limit,
                                             const std::function<bool(std::uint64_t, std::uint64_t)>& accept);

// Ask's test: the control covers at least a quarter of a window that has an
// area.
bool ask_accepts_edit_area(std::uint64_t control_area, std::uint64_t window_area);

}  // namespace corvanth::selection
