#include "shell/page_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace corvanth::pages {

namespace {

constexpr std::string_view kScriptSrc = "script-src";

bool is_html(const PageFile& file) { return file.mime.starts_with("text/html"); }

// Every script's digest, in table order, each with a leading space. The table
// never changes while the program runs, so this is built once.
const std::string& script_sources() {
  static const std::string sources = [] {
    std::string out;
    for (std::size_t i = 0; i < kPageFileCount; ++i) {
      if (kPageFiles[i].csp_source.empty()) continue;
      out += ' ';
      out += kPageFiles[i].csp_source;
    }
    return out;
  }();
  return sources;
}

// A path with a ".." segment is refused outright rather than normalised:
// no page of ours is ever addressed that way.
bool has_parent_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

PageResponse plain_text(int status, std::string body) {
  PageResponse response;
  response.status = status;
  response.mime = "text/plain; charset=utf-8";
  response.headers.emplace_back("Cache-Control", "no-cache");
  response.body = std::move(body);
  return response;
}

}  // namespace

const PageFile* find_page(std::string_view path) {
  const PageFile* begin = kPageFiles;
  const PageFile* end = kPageFiles + kPageFileCount;
  const PageFile* found = std::lower_bound(
      begin, end, path, [](const PageFile& file, std::string_view key) { return file.path < key; });
  if (found == end || found->path != path) return nullptr;
  return found;
}

std::optional<std::string> decompress(const PageFile& file) {
  std::string plain(file.plain_size, '\0');
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::size_t available_in = file.size;
  const uint8_t* next_in = file.data;
  std::size_t available_out = plain.size();
  uint8_t* next_out = reinterpret_cast<uint8_t*>(plain.data());
  const BrotliDecoderResult result = BrotliDecoderDecompressStream(
      decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  // The stream must end exactly at the end of both the stored bytes and plain_size:
  // a shorter, longer or trailing-garbage stream is a damaged entry.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) {
    return std::nullopt;
  }
  return plain;
}

std::string content_security_policy(std::string_view fixed_policy, const PageFile& html) {
  std::string policy(fixed_policy);
  std::string sources = script_sources();
  for (std::size_t i = 0; i < html.extra_digest_count; ++i) {
    sources += ' ';
    sources += html.extra_digests[i];
  }
  // The digests go at the end of the script-src directive, before the ';' of the next one.
  std::size_t directive = policy.find(kScriptSrc);
  if (directive == std::string::npos) {
    // A policy without script-src still gets one: scripts run only by digest.
    policy += (policy.empty() ? "" : "; ") + std::string(kScriptSrc) + " 'self'";
    directive = policy.find(kScriptSrc);
  }
  std::size_t end = policy.find(';', directive);
  if (end == std::string::npos) end = policy.size();
  policy.insert(end, sources);
  return policy;
}

PageResponse serve_page(std::string_view fixed_policy, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  if (has_parent_segment(path)) return plain_text(404, "Not found");
  const PageFile* file = find_page(path);
  if (file == nullptr) return plain_text(404, "Not found");
  std::optional<std::string> body = decompress(*file);
  if (!body) return plain_text(500, "Page could not be read");

  PageResponse response;
  response.mime = std::string(file->mime);
  if (is_html(*file)) {
    response.headers.emplace_back("Content-Security-Policy", content_security_policy(fixed_policy, *file));
  }
  response.headers.emplace_back("Cache-Control", "no-cache");
  response.body = std::move(*body);
  return response;
}

}  // namespace corvanth::pages
