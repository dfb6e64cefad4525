// The sign-in listener's reading of a request line from any local client,
// beside a plain reference reading of the same line: a code comes only from
// a request for /callback whose state is this attempt's, and is never empty.
#include <optional>
#include <string>
#include <variant>

#include "auth/sign_in.h"
#include "check.h"

using namespace corvanth;

namespace {

// application/x-www-form-urlencoded: "+" is a space, %XX a byte.
std::string form_decoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The first state of the target's query, when the target is /callback.
std::optional<std::string> reference_state(std::string_view line) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t at = 0;
  while (at < line.size() && space(line[at])) ++at;
  while (at < line.size() && !space(line[at])) ++at;  // the method
  while (at < line.size() && space(line[at])) ++at;
  std::size_t end = at;
  while (end < line.size() && !space(line[end])) ++end;
  std::string_view target = line.substr(at, end - at);
  target = target.substr(0, target.find('#'));
  if (!target.starts_with("/callback?")) return std::nullopt;
  std::string_view query = target.substr(10);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (!pair.empty() && form_decoded(pair.substr(0, eq)) == "state")
      return eq == std::string_view::npos ? std::string() : form_decoded(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view line = fuzz_text(data, size);
  constexpr std::string_view kState = "Zx9-state_0";
  const CallbackAnswer answer = read_callback(line, kState);
  if (const auto* code = std::get_if<CallbackCode>(&answer)) {
    FUZZ_CHECK(!code->code.empty(), "an empty code");
    FUZZ_CHECK(reference_state(line) == kState, "a code from a request without this attempt's state");
  }
  // Any query, any name.
  const std::size_t cut = line.find('\n');
  if (cut != std::string_view::npos) (void)query_value(line.substr(0, cut), line.substr(cut + 1));
  return 0;
}
