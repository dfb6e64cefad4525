// The page bridge's request reader on any message text: a request or a
// transport refusal, never a crash; a request's arguments are an object.
#include <variant>

#include "bridge/request.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const auto read = corvanth::parse_bridge_request(fuzz_text(data, size));
  if (const auto* refusal = std::get_if<std::string>(&read)) {
    FUZZ_CHECK(refusal->starts_with("malformed command message: "), "a refusal of another shape");
    return 0;
  }
  const auto& request = std::get<corvanth::BridgeRequest>(read);
  if (const auto* args = std::get_if<corvanth::Json>(&request.payload)) {
    FUZZ_CHECK(args->is_object(), "arguments that are no object");
    (void)args->dump();
    FUZZ_CHECK(!request.source || request.source->kind == corvanth::strict_json::Kind::Object,
               "the arguments as written are no object");
  }
  (void)corvanth::command_not_found(request.name);
  return 0;
}
