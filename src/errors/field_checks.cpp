/*
 * Checks the text and number fields of a report against fixed character sets and size limits, and
 * hands back fresh copies of what passes. The code, file and function checks are independent of
 * each other and refuse a bad value whole. clean_source_file first shortens a native path and then
 * lets safe_file decide, while scrub_frames puts each frame it looks at through safe_file and
 * safe_function. Nothing is shared between calls.
 */
#include "errors/field_checks.h"

#include <algorithm>

#include "support/white_space.h"

namespace corvanth {

namespace {

// Where the build's library sources live: Debian keeps the sources of library
// packages (GoogleTest among them) under /usr/src/<package>/…
constexpr std::string_view kPackageCacheMarker = "/usr/src/";
// The toolchain's own library sources: libstdc++'s headers, under a folder
// named for the compiler's version that follows the marker.
#if defined(_WIN32)
constexpr std::string_view kToolchainMarker = "/lib/gcc/x86_64-w64-mingw32/";
#else
constexpr std::string_view kToolchainMarker = "/include/c++/";
#endif

bool is_code_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_file_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '.' || c == '@' || c == '+' || c == '-'; }

bool is_function_char(char c) {
  return is_ascii_alnum(c) || c == '_' || c == '$' || c == '.' || c == '<' || c == '>' || c == ' ';
}

// What follows the first occurrence of the marker, less its first folder
// when it has one; nothing when the marker is not in the path.
std::optional<std::string_view> after_marker(std::string_view path, std::string_view marker) {
  const std::size_t at = path.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = path.substr(at + marker.size());
  // With the marker "/include/c++/", "/usr/include/c++/13/bits/vector.tcc" leaves
  // "13/bits/vector.tcc" and then "bits/vector.tcc".
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) rest.remove_prefix(slash + 1);
  return rest;
}

}  // namespace

std::optional<std::string> safe_code(std::optional<std::string_view> code) {
  // The empty case needs its own test, since all_of is true for an empty range.
  if (!code || code->empty() || code->size() > kMaxCodeChars) return std::nullopt;
  if (!std::all_of(code->begin(), code->end(), is_code_char)) return std::nullopt;
  return std::string(*code);
}

std::optional<std::string> safe_file(std::string_view file) {
  if (file.empty() || file.size() > kMaxFileBytes) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = file.find('/', start);
    const std::string_view component = file.substr(start, slash == std::string_view::npos ? file.npos : slash - start);
    // A leading, doubled or trailing slash shows up here as an empty component: after "a/" the
    // start equals the size, and substr there gives empty text. Only a whole ".." is refused, so
    // "a..b" passes.
    if (component.empty() || component == "..") return std::nullopt;
    if (!std::all_of(component.begin(), component.end(), is_file_char)) return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(file);
}

std::optional<std::string> safe_function(std::optional<std::string_view> function) {
  if (!function) return std::nullopt;
  // Trimming comes before the length test, so outer white space does not count towards the limit.
  const std::string_view name = trim_white_space(*function);
  if (name.empty() || name.size() > kMaxFunctionChars) return std::nullopt;
  if (!std::all_of(name.begin(), name.end(), is_function_char)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> clean_source_file(std::string_view path) {
  std::string slashed(path);
  // Must come before the searches below, whose markers are written with forward slashes.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string_view rest = slashed;
  if (auto inside = after_marker(rest, kPackageCacheMarker)) {
    rest = *inside;
  } else if (auto below = after_marker(rest, kToolchainMarker)) {
    rest = *below;
  } else if (rest.starts_with('/') || (rest.size() >= 3 && rest.substr(1, 2) == ":/")) {
    // Either condition guarantees a slash, so rfind finds one: "C:/work/main.cpp" has its last at
    // 7, and dropping 8 characters leaves "main.cpp". A path ending in a slash becomes empty,
    // which safe_file refuses.
    rest.remove_prefix(rest.rfind('/') + 1);
  }
  return safe_file(rest);
}

std::vector<Frame> scrub_frames(std::vector<Frame> frames) {
  std::vector<Frame> kept;
  kept.reserve(std::min(frames.size(), kMaxFrames));
  for (Frame& frame : frames) {
    // Counts kept frames, so a dropped one does not use up a place.
    if (kept.size() == kMaxFrames) break;
    auto file = safe_file(frame.file);
    if (!file) continue;
    Frame clean;
    clean.file = std::move(*file);
    clean.line = std::min(frame.line, kMaxLineOrColumn);
    clean.column = std::min(frame.column, kMaxLineOrColumn);
    // A refused function name leaves the frame in place without one; only the file decides whether
    // it is kept.
    clean.function = safe_function(frame.function);
    kept.push_back(std::move(clean));
  }
  return kept;
}

}  // namespace corvanth
