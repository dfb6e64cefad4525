// player.json as any bytes on disk: read as an object or as nothing; what was
// read can always be saved again (the file's text never throws), reads back
// as the same object, and the bubble's home read from it writes back.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "check.h"
#include "player/player_file.h"
#include "support/strict_json.h"

using namespace corvanth;

namespace {

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::filesystem::path(dir && *dir ? dir : "/tmp") /
           ("corvanth-fuzz-player-" + std::to_string(getpid()) + ".json");
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  {
    std::ofstream out(scratch_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto preferences = read_player_preferences(scratch_file());
  if (!preferences) return 0;
  FUZZ_CHECK(preferences->is_object(), "player.json read as something other than an object");
  std::string text;
  try {
    text = player_json_text(*preferences);
  } catch (const nlohmann::json::exception&) {
    FUZZ_CHECK(false, "what player.json read cannot be written back");
  }
  FUZZ_CHECK(strict_json::to_json(strict_json::parse(text)) == *preferences,
             "the written player.json reads back as another object");
  const auto home = read_bubble_home(*preferences);
  const auto written = write_bubble_home(*preferences, home);
  FUZZ_CHECK(read_bubble_home(written) == home, "the bubble's home does not write back");
  return 0;
}
