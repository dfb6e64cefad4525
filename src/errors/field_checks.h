#pragma once
// The checks of a report's fields other than its message: a field that fails
// becomes absent, a frame whose file fails is dropped. Nothing is repaired
// beyond trimming a function name and capping a line or column.
//
// The three field forms (code, file, function) admit only ASCII, so bytes
// and characters count the same for any text that passes; they are checked
// character by character, which is what their patterns say. No state: any
// thread, several at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/report_records.h"

namespace corvanth {

inline constexpr std::size_t kMaxCodeChars = 40;
inline constexpr std::size_t kMaxFileBytes = 120;
inline constexpr std::size_t kMaxFunctionChars = 80;
inline constexpr std::size_t kMaxFrames = 8;
inline constexpr std::uint32_t kMaxLineOrColumn = 10'000'000;

// The code when it is 1 to 40 characters of a-z, 0-9 and "_" (neither
// trimmed nor folded), else absent.
std::optional<std::string> safe_code(std::optional<std::string_view> code);

// The file when it is components of A-Z a-z 0-9 _ . @ + - joined by single
// slashes (none leading, trailing or doubled), at most 120 bytes, with no
// component "..", else absent.
std::optional<std::string> safe_file(std::string_view file);

// The name trimmed of White_Space when it is then 1 to 80 characters of
// A-Z a-z 0-9 _ $ . < > and space, else absent.
std::optional<std::string> safe_function(std::optional<std::string_view> function);

// The short, safe form of a native source path: backslashes become slashes;
// a path in the library-source cache keeps the package folder and the path
// inside it, one in the toolchain's own sources the path below its version
// folder; any other absolute path (a leading slash, or ":/" after a drive
// letter) keeps its last component; a relative one stays whole. Then safe_file.
std::optional<std::string> clean_source_file(std::string_view path);

// The first 8 frames whose file passes safe_file, in their order, each with
// line and column capped at 10,000,000 and its function through
// safe_function. Frames after the eighth that passed are not looked at.
std::vector<Frame> scrub_frames(std::vector<Frame> frames);

}  // namespace corvanth
