#include "player/player_file.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include "os/file_replace.h"
#include "support/strict_json.h"
#include "support/text.h"

namespace corvanth {

namespace {

constexpr double kMaxHome = 1000000.0;

std::optional<std::int32_t> home_axis(const nlohmann::json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end() || !found->is_number()) return std::nullopt;
  const double number = found->get<double>();
  if (!std::isfinite(number) || std::fabs(number) > kMaxHome) return std::nullopt;
  return static_cast<std::int32_t>(std::round(number));  // half away from zero; the bound keeps it in range
}

}  // namespace

std::optional<nlohmann::json> read_player_preferences(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxPlayerFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(static_cast<std::size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Refused as settings.json is: a file that is not UTF-8 could be read
  // but never written back, so every later save would fail.
  if (!valid_utf8(text)) return std::nullopt;
  try {
    // The strict reader refuses deep nesting before it can hurt the stack.
    nlohmann::json value = strict_json::to_json(strict_json::parse(text));
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string player_json_text(const nlohmann::json& preferences) {
  // nlohmann::json keeps object keys in a std::map: byte order.
  return preferences.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::optional<std::string> write_player_preferences(const std::filesystem::path& path,
                                                    const nlohmann::json& preferences) {
  if (auto error = os::make_private_folder(path.parent_path())) return *error;
  std::string bytes;
  try {
    bytes = player_json_text(preferences);
  } catch (const nlohmann::json::exception& failure) {
    return std::string(failure.what());
  }
  return os::replace_file(path, bytes);
}

std::optional<ScreenPair> read_bubble_home(const nlohmann::json& preferences) {
  if (!preferences.is_object()) return std::nullopt;
  auto home = preferences.find("desktopBubbleHome");
  if (home == preferences.end() || !home->is_object()) return std::nullopt;
  auto x = home_axis(*home, "x");
  if (!x) return std::nullopt;
  auto y = home_axis(*home, "y");
  if (!y) return std::nullopt;
  return ScreenPair{*x, *y};
}

nlohmann::json write_bubble_home(nlohmann::json preferences, const std::optional<ScreenPair>& home) {
  if (!preferences.is_object()) return preferences;
  if (home) {
    preferences["desktopBubbleHome"] = nlohmann::json{{"x", home->first}, {"y", home->second}};
  } else {
    preferences.erase("desktopBubbleHome");
  }
  return preferences;
}

void load_player(Player& player, const std::filesystem::path& folder) {
  player.path = folder / "player.json";
  auto preferences = read_player_preferences(player.path);
  player.bubble_home.set(preferences ? read_bubble_home(*preferences) : std::nullopt);
}

}  // namespace corvanth
