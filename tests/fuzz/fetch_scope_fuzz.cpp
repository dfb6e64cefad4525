// The address checks beside libcurl's own URL parser as CURLOPT_URL uses
// it: the player window's fetch scope check (what is sent is, for libcurl,
// the address the page asked for, on the API's scheme, host and port, under
// its path) and the token check (a token or an update goes over plain http
// only to loopback, never with user info, and where libcurl would connect
// for the address as written); and the one reading of an address reads its
// own text as the same address.
#include <curl/curl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "check.h"
#include "endpoints/endpoints.h"
#include "os/http.h"
#include "page_fetch/scope.h"

using namespace corvanth;

namespace {

struct CurlParts {
  std::string scheme, host, port, path, query;
  bool user_info = false, zone = false;
};

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// libcurl's reading of an address, as it would send it; nothing when it refuses.
std::optional<CurlParts> curl_parts(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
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
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    char* text = nullptr;
    if (curl_url_get(handle.get(), part, &text, 0) == CURLUE_OK) parts.user_info = true;
    curl_free(text);
  }
  char* zone = nullptr;
  parts.zone = curl_url_get(handle.get(), CURLUPART_ZONEID, &zone, 0) == CURLUE_OK;
  curl_free(zone);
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

  const auto reading = os::read_http_address(url);
  if (const auto* read = std::get_if<os::HttpAddress>(&reading)) {
    const auto again = os::read_http_address(read->text);
    FUZZ_CHECK(std::holds_alternative<os::HttpAddress>(again) && std::get<os::HttpAddress>(again).text == read->text,
               "an address's own text reads as another address");
  }

  if (const auto token = token_address(url)) {
    const auto sent = curl_parts(token->text);
    FUZZ_CHECK(sent.has_value(), "libcurl refuses an address a token may go to");
    FUZZ_CHECK(sent->host == token->host && sent->port == std::to_string(token->port) && !sent->user_info && !sent->zone,
               "for libcurl a token goes to another host or port than the one checked");
    FUZZ_CHECK(sent->scheme == "https" || sent->host == "localhost" || sent->host == "[::1]" ||
                   sent->host.starts_with("127."),
               "a token goes over plain http to a host that is not this machine");
    if (const auto asked = curl_parts(url))
      FUZZ_CHECK(asked->host == sent->host && asked->port == sent->port && !asked->user_info,
                 "for libcurl the address as written goes elsewhere than the one checked");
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
