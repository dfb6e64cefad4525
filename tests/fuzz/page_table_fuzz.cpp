// The pages' origin answering any request path: a page of the table or 404,
// never a crash; a page served is the whole file, with its policy when HTML.
#include <string>

#include "check.h"
#include "shell/page_table.h"

using namespace corvanth::pages;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view path = fuzz_text(data, size);
  const PageResponse response = serve_page("default-src 'self'", path);
  FUZZ_CHECK(response.status == 200 || response.status == 404, "an answer other than 200 or 404");
  if (response.status == 404) return 0;
  const std::string_view bare = path.substr(0, path.find_first_of("?#"));
  const PageFile* file = find_page(bare.empty() || bare == "/" ? std::string_view("/index.html") : bare);
  FUZZ_CHECK(file != nullptr, "a page served for a path the table does not hold");
  FUZZ_CHECK(response.body.size() == file->plain_size, "a page served in part");
  if (std::string_view(file->mime).starts_with("text/html")) {
    bool has_policy = false;
    for (const auto& [name, value] : response.headers) has_policy |= name == "Content-Security-Policy";
    FUZZ_CHECK(has_policy, "an HTML page served without its policy");
  }
  return 0;
}
