#pragma once
// player.json: the player's preferences, an object the pages own, beside
// settings.json. The native side reads and writes one key of it,
// `desktopBubbleHome`. Any thread; writers hold Player::file_lock.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "player/player.h"
#include "settings/unreadable_file.h"

namespace corvanth {

// A larger player.json is not ours: it reads as none.
inline constexpr std::size_t kMaxPlayerFileBytes = 16u << 20;

// What reading player.json found: the object in the file, or none for a
// missing, unreadable, oversized, invalid, not UTF-8 or nested-too-deep
// file, or one holding anything but an object (what it answers can always
// be written back); and, for a file that is there but could not be read,
// why. Something other than a file is never opened.
struct PlayerFile {
  std::optional<nlohmann::json> preferences;
  std::optional<std::string> unreadable;
};
PlayerFile read_player_file(const std::filesystem::path& path);
std::optional<nlohmann::json> read_player_preferences(const std::filesystem::path& path);

// The file's bytes: keys in byte order, two spaces a level, numbers of the
// kind they were read as, non-ASCII as it is, no final newline. Throws
// nlohmann::json::exception for text that is not UTF-8.
std::string player_json_text(const nlohmann::json& preferences);

// Makes the folder, then replaces the file whole (temporary file and rename),
// so a failed or racing write never leaves it half written. A player.json
// on disk that cannot be read is kept beside it first (what became of it in
// `kept`), and is not written over when no copy can be kept. Answers the
// failure's text.
std::optional<std::string> write_player_preferences(const std::filesystem::path& path,
                                                    const nlohmann::json& preferences,
                                                    std::optional<UnreadableFile>* kept = nullptr);
// The same for the player's file, with a file kept aside told (`Player::tell`
// and `file_note`). The caller holds `file_lock`.
std::optional<std::string> write_player_file(Player& player, const nlohmann::json& preferences);

// `desktopBubbleHome` {x, y}: each a finite number of at most 1000000 either
// way, rounded half away from zero.
std::optional<ScreenPair> read_bubble_home(const nlohmann::json& preferences);
// Sets `desktopBubbleHome` to the pair, or removes it; a non-object comes back as it was.
nlohmann::json write_bubble_home(nlohmann::json preferences, const std::optional<ScreenPair>& home);

// Fills `path` and `bubble_home` from the folder of settings.json; writes
// nothing there but the copy of a player.json that cannot be read, whose
// sentence stays for player_file_problem.
void load_player(Player& player, const std::filesystem::path& folder,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// What the person is told of player.json, while there is something.
std::optional<std::string> player_file_problem(Player& player);
// Tells that sentence through `Player::tell`, once the settings window is there.
void tell_player_file_problem(Player& player);

}  // namespace corvanth
