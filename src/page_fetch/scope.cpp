/*
 * Decides whether an address may be fetched, and answers with either the text to send or a
 * refusal. The window and the API address are checked first, then the target's origin, then its
 * path. The path is compared with the API's only once encoded slashes and dot segments are ruled
 * out, since "/v1/../admin" also begins with "/v1/".
 */
#include "page_fetch/scope.h"

#include "endpoints/endpoints.h"

namespace corvanth {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f'); }

// A percent sign must start a pair of hex digits; an encoded slash or
// backslash would hide a segment boundary from this check.
bool segments_are_plain(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    // Two characters must follow the percent sign: "%2" at the end of the path is refused, "%20"
    // passes.
    if (i + 2 >= path.size() || !is_hex(path[i + 1]) || !is_hex(path[i + 2])) return false;
    const std::string pair = lowered(path.substr(i + 1, 2));
    if (pair == "2f" || pair == "5c") return false;
  }
  return true;
}

// "." or "..", written plainly or percent-encoded.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  // The bound includes the path's size, so the empty segment after a final slash is looked at too;
  // the next start then lies past it and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string written = lowered(path.substr(start, end - start));
    std::string segment;
    for (std::size_t at = 0; at < written.size(); ++at) {
      // The text is lowered already, so "%2E" matches as well: ".%2E" is read as "..".
      const bool encoded_dot = written.compare(at, 3, "%2e") == 0;
      segment.push_back(encoded_dot ? '.' : written[at]);
      if (encoded_dot) at += 2;
    }
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

FetchScope check_fetch_scope(std::string_view window, std::string_view url, std::string_view api_base) {
  if (window != kFetchWindow) return {std::nullopt, "Only the player window may use Corvanth's HTTP client."};
  const auto api = token_address(api_base);
  if (!api || !api->query.empty()) return {std::nullopt, "The API address isn't one Corvanth's HTTP client sends to."};
  if (url.size() > kMaxFetchUrlBytes)
    return {std::nullopt, "The address isn't an http or https address Corvanth's HTTP client can send."};
  const auto read = os::read_http_address(url);
  if (const auto* fault = std::get_if<os::AddressFault>(&read)) {
    if (*fault == os::AddressFault::UserInfo) return {std::nullopt, "An address with user info isn't sent."};
    return {std::nullopt, "The address isn't an http or https address Corvanth's HTTP client can send."};
  }
  const os::HttpAddress& target = std::get<os::HttpAddress>(read);
  if (target.scheme != api->scheme || target.host != api->host || target.port != api->port)
    return {std::nullopt, "The address is outside the Kelto API."};
  if (!segments_are_plain(target.path) || has_dot_segment(target.path))
    return {std::nullopt, "The address's path has dot segments or encoded slashes."};
  // Without its final slashes "/v1/" becomes "/v1", which admits "/v1" and "/v1/x" but not "/v10".
  // A bare "/" becomes empty and admits every path of the origin.
  std::string base_path = api->path;
  while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
  if (!base_path.empty() && target.path != base_path && target.path.rfind(base_path + "/", 0) != 0)
    return {std::nullopt, "The address is outside the Kelto API."};
  return {target.text, {}};
}

}  // namespace corvanth
