// The player window's fetch scope check beside libcurl's own URL parser,
// which sends what the check lets through: what is sent is, for libcurl, the
// address the page asked for, on the API's scheme, host and port, under its
// path; and the check's own reading of an address is stable.
#include <curl/curl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "check.h"
#include "page_fetch/scope.h"

using namespace corvanth;

namespace {

struct CurlParts {
  std::string scheme, host, port, path, query;
};

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// libcurl's reading of an address, as it would send it; nothing when it refuses.
std::optional<CurlParts> curl_parts(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlParts parts;
  const auto get = [&](CURLUPart part, std::string& out, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), part, &text, flags) == CURLUE_OK && text) out = text;
    curl_free(text);
  };
  get(CURLUPART_SCHEME, parts.scheme, 0);
  get(CURLUPART_HOST, parts.host, 0);
  get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
  get(CURLUPART_PATH, parts.path, 0);
  get(CURLUPART_QUERY, parts.query, 0);
  parts.scheme = lowered(parts.scheme);
  parts.host = lowered(parts.host);
  return parts;
}

bool same(const CurlParts& a, const CurlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.path == b.path && a.query == b.query;
}

constexpr std::array<std::string_view, 5> kApiBases = {
    "https://api.kelto.example", "https://api.kelto.example/v1/", "http://127.0.0.1:8080",
    "http://[::1]:8080/api", "http://localhost:8080/base"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view api_base = kApiBases[data[0] % kApiBases.size()];
  const std::string url(fuzz_text(data + 1, size - 1));

  if (const auto read = parse_http_url(url)) {
    const std::string text = http_url_text(*read);
    const auto again = parse_http_url(text);
    FUZZ_CHECK(again && http_url_text(*again) == text, "an address's own text reads as another address");
  }

  const FetchScope scope = check_fetch_scope("player", url, api_base);
  FUZZ_CHECK(scope.url.has_value() != !scope.refusal.empty(), "neither an address nor a refusal, or both");
  if (!scope.url) return 0;
  const auto sent = curl_parts(*scope.url);
  FUZZ_CHECK(sent.has_value(), "libcurl refuses an address the check lets through");
  const auto api = curl_parts(std::string(api_base));
  FUZZ_CHECK(api.has_value(), "libcurl refuses the API address");
  FUZZ_CHECK(sent->scheme == api->scheme && sent->host == api->host && sent->port == api->port,
             "for libcurl the address goes to another scheme, host or port than the API's");
  std::string base_path = api->path;
  while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
  FUZZ_CHECK(base_path.empty() || sent->path == base_path || sent->path.starts_with(base_path + "/"),
             "for libcurl the address is outside the API's path");
  if (const auto asked = curl_parts(url))
    FUZZ_CHECK(same(*asked, *sent), "for libcurl the address sent differs from the one the page asked for");
  return 0;
}
