/*
 * Answers a request path out of the Snip's memory. serve_freeze cuts off the query, freeze_key
 * reduces the rest to one word, and that word names either the picked PNG or, through
 * freeze_index, a monitor. The Snip lock is held just long enough to copy sizes and shared
 * pointers.
 */
#include "snip/freeze.h"

#include <mutex>

#include "capture/encode.h"
#include "snip/snip.h"

namespace corvanth {

std::string freeze_key(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  std::string text(path.substr(start));
  const auto replace_all = [&text](std::string_view from, char to) {
    // The search resumes after the decoded character. "/0%3Fx" becomes "0?x", which the last line
    // cuts to "0".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, from.size(), 1, to);
  };
  replace_all("%2F", '/');
  replace_all("%3F", '?');
  return text.substr(0, text.find_first_of("/?"));
}

std::optional<std::uint64_t> freeze_index(std::string_view key) {
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: 18446744073709551615 passes, and the same number
    // ending in 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

FreezeAnswer serve_freeze(Snip& snip, std::string_view path) {
  // The query is not part of the path.
  const std::string key = freeze_key(path.substr(0, path.find('?')));
  FreezeAnswer answer;
  if (key == "picture") {
    std::lock_guard lock(snip.lock);
    if (!snip.picture) return answer;
    answer.tail = snip.picture;
    answer.status = 200;
    answer.mime = "image/png";
    return answer;
  }
  const auto index = freeze_index(key);
  if (!index) return answer;
  Frozen frame;
  {
    std::lock_guard lock(snip.lock);
    if (*index >= snip.frames.size()) return answer;
    // The copy shares ownership of the pixels, so a snip that ends now cannot free them under the
    // answer.
    frame = snip.frames[static_cast<std::size_t>(*index)];
  }
  if (!frame.pixels) return answer;
  // encode_bmp's bytes, without copying the pixels.
  const Bytes8 header = bmp_header(frame.width, frame.height, static_cast<std::uint32_t>(frame.pixels->size()));
  answer.head.assign(header.begin(), header.end());
  answer.tail = frame.pixels;
  answer.status = 200;
  answer.mime = "image/bmp";
  return answer;
}

}  // namespace corvanth
