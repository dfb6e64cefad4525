// settings.json as any text: the record, or a message naming the place; a
// record that reads writes to a file that reads as the same record, and is
// one the settings window may save.
#include <variant>

#include "check.h"
#include "settings/settings.h"
#include "support/text.h"

using namespace corvanth;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz_text(data, size);
  if (!valid_utf8(text)) return 0;  // load_settings reads a file that is not UTF-8 as absent
  const auto read = settings_from_text(text);
  if (const auto* message = std::get_if<std::string>(&read)) {
    FUZZ_CHECK(valid_utf8(*message), "a message that is not UTF-8");
    return 0;
  }
  const Settings& settings = std::get<Settings>(read);
  const auto again = settings_from_text(write_settings_pretty(settings));
  FUZZ_CHECK(std::holds_alternative<Settings>(again), "a written settings.json does not read");
  FUZZ_CHECK(std::get<Settings>(again) == settings, "settings read back as other settings");
  FUZZ_CHECK(std::holds_alternative<Settings>(settings_from_json(nlohmann::json::parse(write_settings_compact(settings)))),
             "the page form of the settings does not read");
  FUZZ_CHECK(!check_settings_arg(strict_json::parse(write_settings_compact(settings))),
             "settings read from the file that a save would refuse");
  return 0;
}
