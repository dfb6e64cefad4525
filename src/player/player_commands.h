#pragma once
// The player's preference commands: `player_preferences` and
// `save_player_preferences`. Bodies run on the command thread.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.h"
#include "player/player.h"
#include "shell/shell.h"

namespace corvanth {

// The object in player.json, {} for none. Read under the file lock so that a
// read never meets a write half done and hands the page an empty object it
// would then save back over the user's preferences.
nlohmann::json player_preferences(Player& player);

// Stores the page's object with the native bubble home in place of whatever
// `desktopBubbleHome` it carried, then tells the player page, and the other
// windows that show the preferences (the settings window, the pill, the note
// and the card) unless one of them saved. With `merge` the object holds only
// the keys its window changed: each replaces the stored key of that name,
// and the stored keys it does not name stay, so no window writes back an
// older copy of what another window changed. Answers the failure's text; a
// non-object changes nothing.
std::optional<std::string> save_player_preferences(Player& player, Shell& shell, const nlohmann::json& preferences,
                                                   bool merge = false, std::string_view from = {});

void install_player_commands(Dispatcher& dispatcher, Player& player, Shell& shell);

}  // namespace corvanth
