// The strict JSON reader on any bytes: it answers a value or a ReadError,
// never a crash; a value reads back the same from its own JSON text, and a
// text nested too deeply is refused or skipped, never recursed into.
#include <optional>

#include <nlohmann/json.hpp>

#include "check.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace sj = corvanth::strict_json;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz_text(data, size);
  if (!corvanth::valid_utf8(text)) return 0;  // the reader's callers hand it UTF-8 only
  std::optional<sj::Value> value;
  try {
    value = sj::parse(text);
  } catch (const sj::ReadError& error) {
    (void)error.with_position();
  }
  std::optional<sj::TooDeep> too_deep;
  try {
    const sj::Value skipping = sj::parse(text, &too_deep);
    FUZZ_CHECK(value.has_value() || too_deep.has_value(), "a text refused whole was read when deep values are skipped");
    (void)sj::describe(skipping);
  } catch (const sj::ReadError&) {
    FUZZ_CHECK(!value.has_value(), "a text read whole was refused when deep values are skipped");
  }
  if (!value) return 0;
  const nlohmann::json json = sj::to_json(*value);
  const std::string again = json.dump();
  sj::Value reread;
  try {
    reread = sj::parse(again);
  } catch (const sj::ReadError& error) {
    FUZZ_CHECK(false, "the reader refused the JSON text of a value it read");
  }
  FUZZ_CHECK(sj::to_json(reread) == json, "a value read back from its JSON text differs");
  return 0;
}
