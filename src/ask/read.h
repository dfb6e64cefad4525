#pragma once
// Reading one listed window for Ask, at the moment the page asks: what it
// would give (a peek: text with its word count, a picture, or closed) and
// what it gives (its text, else a PNG picture of it). Nothing read is kept.
//
// Before a window is read it is checked again: a browser window whose title
// now says it is private, or whose focused element is now a password field,
// is not read at all.
//
// Threads: the calling thread does all of it and waits on the other program
// (accessibility calls bounded by 1.5 s each, edit-control messages by
// 400 ms): never the main thread, never a worker other commands need.
// read_ask_contents reads several windows at once on scoped threads of its
// own, which it joins before it answers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ask/session.h"
#include "os/edit_controls.h"
#include "os/pictures.h"
#include "os/window_list.h"
#include "os/window_text.h"

namespace corvanth {

// The accessibility time-out of a window read, and the most characters read.
inline constexpr std::chrono::milliseconds kAskAutomationTimeout{1500};
inline constexpr std::size_t kAskTextChars = 200000;
// The windows of one ask_content read at once, each on a thread of its own
// (its own X connection and accessibility reader). Ten: with eight, the
// ninth and tenth window of a read of ten waited for a worker to end, and
// a text window among them ended the read a whole read later.
inline constexpr std::size_t kAskParallelReads = 10;
// The focused element's password check before a read.
inline constexpr std::chrono::milliseconds kAskPasswordTimeout{800};
// A window's picture is halved until its longer side is at most this long.
inline constexpr std::uint32_t kAskPictureLimit = 2000;

using PngBytes = std::vector<std::uint8_t>;

// What a read goes through, handed in by the application.
struct AskReaders {
  os::WindowSystem& windows;
  os::WindowTexts& texts;
  os::EditControls& edit_controls;
  // The window's picture as PNG bytes, its longer side halved down to 2000
  // pixels at most; none when it cannot be pictured or encoded.
  std::function<std::optional<PngBytes>(os::WindowHandle)> picture_png;
};

enum class AskKind : std::uint8_t { Text, Picture, Closed, Unreadable };
std::string_view ask_kind_name(AskKind kind);

struct AskPeek {
  AskKind kind = AskKind::Closed;
  std::size_t words = 0;
};

struct AskContent {
  AskItem item;
  AskKind kind = AskKind::Closed;
  std::optional<std::string> text;  // kind Text
  std::optional<PngBytes> png;      // kind Picture
};

// Runs of Unicode white space separate words; empty pieces do not count.
std::size_t count_words(std::string_view text);
// CR LF, then any other CR, become LF.
std::string normalize_line_ends(std::string_view text);

// Whether the window may be read now: a browser window's current title has
// no private-browsing word, and its focused element is not known to be a
// password field.
bool may_read_window(const AskReaders& readers, os::WindowHandle window);

// The window's text: documents, then any text element covering a quarter
// of it, then its edit control, each asked once (a search bounded by the
// reader's time-out answers for the tree as it is); line ends made LF.
// Without an accessibility tree there is no text at all, and a program
// absent from the tree has none either: it goes straight to its picture.
std::optional<std::string> read_window_text(const AskReaders& readers, os::WindowHandle window);

// The window's visible frame, halved down to kAskPictureLimit, as PNG; none
// when it cannot be pictured or encoded.
std::optional<PngBytes> window_png(os::ScreenPictures& pictures, os::WindowHandle window);

AskPeek peek_window(const AskReaders& readers, os::WindowHandle window);
AskContent read_ask_content(const AskReaders& readers, const AskItem& item);

// The page's forms: an AskPeek {kind, words}, one AskContent
// {id, app, title, kind, text, image} and their array, as JSON text.
std::string ask_peek_json(const AskPeek& peek);
std::string ask_content_json(const AskContent& content);

// Every item read, kAskParallelReads at a time, as the array of their
// contents in the items' order. Each reader also writes its window's entry
// (a picture's Base64 and all), so that only the joining is left once the
// last window is read.
std::string read_ask_contents_json(const AskReaders& readers, const std::vector<AskItem>& items);

}  // namespace corvanth
