#pragma once
// The embedded page tree: every file under pages/ stored Brotli-compressed in
// the executable, with the CSP digests of its scripts. Generated at build time
// by tools/pagetable; served by the shell at the program's own origin.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanth::pages {

struct PageFile {
  std::string_view path;        // begins with "/", e.g. "/host/bridge.js"
  std::string_view mime;        // e.g. "text/html; charset=utf-8"
  const unsigned char* data;    // Brotli-compressed bytes
  std::size_t size;             // compressed size
  std::size_t plain_size;       // size once decompressed
  std::string_view csp_source;  // scripts: "'sha256-…'" of the plain text; empty otherwise
  const std::string_view* extra_digests;  // HTML pages: further CSP sources (none so far)
  std::size_t extra_digest_count;
};

// Defined by the generated source.
extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

const PageFile* find_page(std::string_view path);
// Answers the plain bytes, or nothing when the stored bytes do not decompress to plain_size.
std::optional<std::string> decompress(const PageFile& file);

// The policy sent with an HTML page: the program's fixed policy with every
// script digest and the page's own extra digests added to script-src.
std::string content_security_policy(std::string_view fixed_policy, const PageFile& html);

struct PageResponse {
  int status = 200;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Serves one request path ("/" is index.html; a query or fragment is ignored).
// Unknown paths answer 404; HTML pages carry the Content-Security-Policy header.
PageResponse serve_page(std::string_view fixed_policy, std::string_view path);

}  // namespace corvanth::pages
