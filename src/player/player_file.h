#pragma once
// player.json: the player's preferences, an object the pages own, beside
// settings.json. The native side reads and writes one key of it,
// `desktopBubbleHome`. Any thread; writers hold Player::file_lock.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "player/player.h"

namespace corvanth {

// A larger player.json is not ours: it reads as none.
inline constexpr std::size_t kMaxPlayerFileBytes = 16u << 20;

// The object in the file; none for a missing, unreadable, oversized, invalid,
// not UTF-8 or nested-too-deep file, or one holding anything but an object.
// What it answers can always be written back.
std::optional<nlohmann::json> read_player_preferences(const std::filesystem::path& path);

// The file's bytes: keys in byte order, two spaces a level, numbers of the
// kind they were read as, non-ASCII as it is, no final newline. Throws
// nlohmann::json::exception for text that is not UTF-8.
std::string player_json_text(const nlohmann::json& preferences);

// Makes the folder, then replaces the file whole (temporary file and rename),
// so a failed or racing write never leaves it half written. Answers the
// failure's text.
std::optional<std::string> write_player_preferences(const std::filesystem::path& path,
                                                    const nlohmann::json& preferences);

// `desktopBubbleHome` {x, y}: each a finite number of at most 1000000 either
// way, rounded half away from zero.
std::optional<ScreenPair> read_bubble_home(const nlohmann::json& preferences);
// Sets `desktopBubbleHome` to the pair, or removes it; a non-object comes back as it was.
nlohmann::json write_bubble_home(nlohmann::json preferences, const std::optional<ScreenPair>& home);

// Fills `path` and `bubble_home` from the folder of settings.json; writes nothing.
void load_player(Player& player, const std::filesystem::path& folder);

}  // namespace corvanth
