#pragma once
// Which of a page's fetches the shell's HTTP client sends: only the player
// window's, and only to the origin of the configured API address (so the
// local development service works as the real one does). Both addresses are
// read by the HTTP client's own reading (os::read_http_address), and what is
// sent is the text of the reading that was checked. Free of state; any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanth {

// The one window whose pages may use the HTTP client.
inline constexpr std::string_view kFetchWindow = "player";
// Longer addresses are refused unread.
inline constexpr std::size_t kMaxFetchUrlBytes = 8192;

struct FetchScope {
  std::optional<std::string> url;  // what to send, when the fetch is allowed
  std::string refusal;             // why not, otherwise
};

// Checks a page's fetch: the window's label exactly "player"; the address's
// scheme, host and port those of the API address; its path under the API
// address's path, with no dot segment and no encoded slash in it; and plain
// http only when the API address itself may carry a token over it (loopback).
FetchScope check_fetch_scope(std::string_view window, std::string_view url, std::string_view api_base);

}  // namespace corvanth
