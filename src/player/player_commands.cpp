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

std::optional<std::string> save_player_preferences(Player& player, Shell& shell, const nlohmann::json& preferences,
                                                   bool merge, std::string_view from) {
  if (!preferences.is_object()) return "Preferences must be an object.";
  std::optional<std::string> failure;
  {
    std::lock_guard file(player.file_lock);
    // Read and written under one lock: a save from another window cannot
    // land between the two.
    nlohmann::json stored = merge ? read_player_preferences(player.path).value_or(nlohmann::json::object())
                                  : nlohmann::json::object();
    for (auto it = preferences.begin(); it != preferences.end(); ++it) stored[it.key()] = it.value();
    // The home the native side holds wins over the page's copy of it.
    failure = write_player_file(player, write_bubble_home(std::move(stored), player.bubble_home.get()));
  }
  if (failure) return failure;
  shell.emit_to("player", "player:preferences", "null");
  // The theme and the speeds show in these windows too; the window that
  // saved already shows what it saved.
  for (std::string_view label : {"settings", "pill", "note", "card"})
    if (label != from) shell.emit_to(label, "player:preferences", "null");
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
    const Json& merge = call.arg("merge");
    if (auto failure = save_player_preferences(player, shell, preferences, merge.is_boolean() && merge.get<bool>(),
                                               call.window))
      return Answer::refuse(*failure);
    return Answer::ok();
  });
}

}  // namespace corvanth
