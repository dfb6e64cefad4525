#include "player/player_commands.h"

#include <mutex>

#include "activity/activity.h"
#include "dispatch/arguments.h"
#include "player/player_file.h"

namespace corvanth {

nlohmann::json player_preferences(Player& player) {
  std::lock_guard file(player.file_lock);
  return read_player_preferences(player.path).value_or(nlohmann::json::object());
}

std::optional<std::string> save_player_preferences(Player& player, Shell& shell, const nlohmann::json& preferences) {
  if (!preferences.is_object()) return "Preferences must be an object.";
  std::optional<std::string> failure;
  {
    std::lock_guard file(player.file_lock);
    // The home the native side holds wins over the page's copy of it.
    failure = write_player_file(player, write_bubble_home(preferences, player.bubble_home.get()));
  }
  if (failure) return failure;
  shell.emit_to("player", "player:preferences", "null");
  return std::nullopt;
}

void install_player_commands(Dispatcher& dispatcher, Player& player, Shell& shell) {
  player.tell = [&shell](const std::string& line) { emit_activity(shell, false, "", line); };
  dispatcher.set_body("player_preferences", [&player](const Call&) { return Answer::ok(player_preferences(player)); });
  dispatcher.set_body("save_player_preferences", [&player, &shell](const Call& call) {
    // Far above what the settings page writes (a dozen custom actions and a
    // hundred sites); a larger object is refused whole and player.json stays.
    constexpr std::size_t kMaxPreferencesBytes = 256 * 1024;
    const Json& preferences = call.arg("preferences");
    if (preferences.dump(-1, ' ', false, Json::error_handler_t::replace).size() > kMaxPreferencesBytes)
      return Answer::refuse(invalid_args("preferences", "save_player_preferences", "larger than 256 KiB"));
    if (auto failure = save_player_preferences(player, shell, call.arg("preferences"))) return Answer::refuse(*failure);
    return Answer::ok();
  });
}

}  // namespace corvanth
