// Shortcut texts as settings.json and the pages send them: a text that reads
// as a shortcut writes back as its canonical text, which reads as the same
// shortcut; whatever is sent, the three normalised shortcuts are valid and
// pairwise different.
#include <string>

#include "check.h"
#include "shortcuts/rules.h"
#include "shortcuts/shortcut.h"

using namespace corvanth;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz_text(data, size);
  if (const auto key = parse_key(text)) {
    const Shortcut alone{*key};
    FUZZ_CHECK(parse_key(shortcut_key_names(alone).back()) == key, "a key's name reads as another key");
  }
  if (const auto shortcut = parse_shortcut(text)) {
    const std::string canonical = format_shortcut(*shortcut);
    FUZZ_CHECK(parse_shortcut(canonical) == shortcut, "a shortcut's canonical text reads as another shortcut");
    (void)shortcut_rules(*shortcut);
  }
  // Three texts cut from the input at its first two line feeds.
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
  const std::string read(text.substr(0, first));
  const std::string ask = first == std::string_view::npos ? std::string() : std::string(text.substr(first + 1, second - first - 1));
  const std::string grab = second == std::string_view::npos ? std::string() : std::string(text.substr(second + 1));
  const Saved saved = normalize_shortcuts(read, ask, grab, {read, grab});
  for (Purpose purpose : kPurposes) {
    FUZZ_CHECK(!shortcut_rules(saved.of(purpose)), "a normalised shortcut breaks a rule");
    FUZZ_CHECK(!other_purpose_with(saved, saved.of(purpose), purpose), "two purposes share a normalised shortcut");
  }
  FUZZ_CHECK(prune_kept(saved) == saved, "a normalised set keeps a text of none of its shortcuts");
  return 0;
}
