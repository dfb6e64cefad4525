#pragma once
// The "freeze" scheme's answers: the frozen monitors (BMP) to the snip
// overlays and the picked box (PNG) to the card, straight from memory.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth {

struct Snip;

// The body is `head` followed by `*tail`: a monitor's BMP header and its
// pixels as they are held, so that nothing is copied to answer. Every
// answer is sent with "Cache-Control: no-store".
struct FreezeAnswer {
  int status = 404;
  std::string mime;  // empty for none
  std::string head;
  std::shared_ptr<const std::vector<std::uint8_t>> tail;
};

// The key of a request's path: leading "/" gone, "%2F" and "%3F" (upper
// case only) decoded, then the text up to the first "/" or "?".
std::string freeze_key(std::string_view path);
// A monitor index: an optional "+" and one or more digits, within 64 bits.
std::optional<std::uint64_t> freeze_index(std::string_view key);

// "picture" answers the picked box while there is one; an index below the
// number of frozen monitors answers that monitor; anything else is 404.
FreezeAnswer serve_freeze(Snip& snip, std::string_view path);

}  // namespace corvanth
