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

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }
bool is_host_char(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '-' || c == '.'; }

std::optional<std::uint16_t> read_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A percent sign must start a pair of hex digits; an encoded slash or
// backslash would hide a segment boundary from this check.
bool segments_are_plain(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (i + 2 >= path.size() || !is_hex(path[i + 1]) || !is_hex(path[i + 2])) return false;
    const std::string pair = lowered(path.substr(i + 1, 2));
    if (pair == "2f" || pair == "5c") return false;
  }
  return true;
}

// "." or "..", written plainly or percent-encoded.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string segment = lowered(path.substr(start, end - start));
    for (std::size_t at; (at = segment.find("%2e")) != std::string::npos;) segment.replace(at, 3, ".");
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<HttpUrl> parse_http_url(std::string_view url) {
  if (url.empty() || url.size() > kMaxFetchUrlBytes) return std::nullopt;
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') return std::nullopt;
  }
  const std::size_t marker = url.find("://");
  if (marker == std::string_view::npos) return std::nullopt;
  HttpUrl out;
  out.scheme = lowered(url.substr(0, marker));
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(marker + 3);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const std::size_t authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || close < 3) return std::nullopt;
    for (char c : authority.substr(1, close - 1))
      if (!is_hex(c) && c != ':' && c != '.') return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
      if (!is_host_char(c)) return std::nullopt;
  }
  out.host = lowered(host);
  if (port.empty()) {
    out.port = out.scheme == "https" ? 443 : 80;
  } else {
    auto number = read_port(port);
    if (!number) return std::nullopt;
    out.port = *number;
  }

  const std::size_t question = rest.find('?');
  out.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) out.query = std::string(rest.substr(question));
  if (out.path.empty()) out.path = "/";
  return out;
}

std::string http_url_text(const HttpUrl& url) {
  std::string text = url.scheme + "://" + url.host;
  const std::uint16_t own = url.scheme == "https" ? 443 : 80;
  if (url.port != own) text += ":" + std::to_string(url.port);
  return text + url.path + url.query;
}

FetchScope check_fetch_scope(std::string_view window, std::string_view url, std::string_view api_base) {
  if (window != kFetchWindow) return {std::nullopt, "Only the player window may use Corvanth's HTTP client."};
  const auto api = parse_http_url(api_base);
  if (!api || !api->query.empty() || !may_carry_token(api_base))
    return {std::nullopt, "The API address isn't one Corvanth's HTTP client sends to."};
  const auto target = parse_http_url(url);
  if (!target) {
    const std::size_t marker = url.find("://");
    const std::string_view authority =
        marker == std::string_view::npos ? std::string_view() : url.substr(marker + 3).substr(0, url.substr(marker + 3).find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return {std::nullopt, "An address with user info isn't sent."};
    return {std::nullopt, "The address isn't an http or https address Corvanth's HTTP client can send."};
  }
  if (target->scheme != api->scheme || target->host != api->host || target->port != api->port)
    return {std::nullopt, "The address is outside the Kelto API."};
  if (!segments_are_plain(target->path) || has_dot_segment(target->path))
    return {std::nullopt, "The address's path has dot segments or encoded slashes."};
  std::string base_path = api->path;
  while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
  if (!base_path.empty() && target->path != base_path && target->path.rfind(base_path + "/", 0) != 0)
    return {std::nullopt, "The address is outside the Kelto API."};
  return {http_url_text(*target), {}};
}

}  // namespace corvanth
