/*
 * Reads, checks and replaces player.json, and carries the bubble's home between that JSON and
 * Player. Reads go through read_player_file, whose answer tells a missing file from one that is
 * there but unreadable. A save reads the disk again first, because an unreadable file has to be
 * kept aside before it is replaced. load_player must run before write_player_file, as it sets the
 * path; it takes file_lock itself, while the other functions leave that to their caller. The
 * sentence about an unreadable file stays in file_note, told at once on a save but only on request
 * after a load.
 */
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
constexpr std::string_view kDefaultsUsed = "the player's default preferences";

// Told once per news (a fresh copy, or a new sentence), when told at all.
void note_kept(Player& player, const UnreadableFile& kept, bool tell = true) {
  // Compared before the set below, which would make every sentence look old. A second save that
  // meets the same sentence with no fresh copy stays silent.
  const bool news = player.file_note.get() != kept.text;
  player.file_note.set(kept.text);
  if (tell && (kept.fresh || news) && player.tell) player.tell(kept.text);
}

std::optional<std::int32_t> home_axis(const nlohmann::json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end() || !found->is_number()) return std::nullopt;
  const double number = found->get<double>();
  // Checked before rounding, so 1000000 passes and 1000000.4 is refused although it would round to
  // the bound.
  if (!std::isfinite(number) || std::fabs(number) > kMaxHome) return std::nullopt;
  return static_cast<std::int32_t>(std::round(number));  // half away from zero; the bound keeps it in range
}

}  // namespace

PlayerFile read_player_file(const std::filesystem::path& path) {
  const PathFacts facts = path_facts(path);
  // Both members stay empty: no preferences, yet nothing unreadable, so a first save goes ahead
  // without keeping a copy.
  if (facts.kind == PathKind::Missing) return {};
  if (facts.kind == PathKind::Other) return {std::nullopt, "it is " + facts.what + ", not a file"};
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {std::nullopt, "its size could not be read (" + os::os_error_text(error) + ")"};
  if (size > kMaxPlayerFileBytes) return {std::nullopt, "it is larger than 16 MiB"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "it could not be opened"};
  std::string text;
  text.resize(static_cast<std::size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // The file may have shrunk since its size was taken; without this cut the text would end in zero
  // bytes. A short read sets eof and fail but not bad, so it passes the next check and the parser
  // judges what was read.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return {std::nullopt, "it could not be read to its end"};
  // Refused as settings.json is: a file that is not UTF-8 could be read
  // but never written back, so every later save would fail.
  if (!valid_utf8(text)) return {std::nullopt, "it is not UTF-8 text"};
  try {
    // The strict reader refuses deep nesting before it can hurt the stack.
    // A byte-order mark at the start is no JSON: the file is unreadable.
    nlohmann::json value = strict_json::to_json(strict_json::parse(text));
    if (!value.is_object()) return {std::nullopt, "it holds no JSON object"};
    return {std::move(value), std::nullopt};
  } catch (const strict_json::ReadError& failure) {
    return {std::nullopt, failure.with_position()};
  } catch (const std::exception& failure) {
    return {std::nullopt, failure.what()};
  }
}

std::optional<nlohmann::json> read_player_preferences(const std::filesystem::path& path) {
  return read_player_file(path).preferences;
}

std::string player_json_text(const nlohmann::json& preferences) {
  // nlohmann::json keeps object keys in a std::map: byte order.
  return preferences.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
}

std::optional<std::string> write_player_preferences(const std::filesystem::path& path,
                                                    const nlohmann::json& preferences,
                                                    std::optional<UnreadableFile>* kept) {
  if (auto error = os::make_private_folder(path.parent_path())) return *error;
  std::string bytes;
  try {
    // Turned into bytes before player.json is looked at: text that is not UTF-8 throws here, and
    // the stored file stays as it was.
    bytes = player_json_text(preferences);
  } catch (const nlohmann::json::exception& failure) {
    return std::string(failure.what());
  }
  if (const PlayerFile on_disk = read_player_file(path); on_disk.unreadable) {
    UnreadableFile file = keep_unreadable(path, *on_disk.unreadable, kDefaultsUsed, std::chrono::system_clock::now());
    // Copied out first, since the next line may move `file` away.
    const bool may_write = file.may_write;
    if (kept) *kept = std::move(file);
    if (!may_write) return std::string("player.json could not be read, and no copy of it could be kept");
  }
  return os::replace_file(path, bytes);
}

std::optional<std::string> write_player_file(Player& player, const nlohmann::json& preferences) {
  std::optional<UnreadableFile> kept;
  auto failure = write_player_preferences(player.path, preferences, &kept);
  // Filled even when the save was refused or failed, so the person still hears what became of the
  // old file.
  if (kept) note_kept(player, *kept);
  return failure;
}

std::optional<ScreenPair> read_bubble_home(const nlohmann::json& preferences) {
  if (!preferences.is_object()) return std::nullopt;
  auto home = preferences.find("desktopBubbleHome");
  if (home == preferences.end() || !home->is_object()) return std::nullopt;
  auto x = home_axis(*home, "x");
  // One good axis is no home: {"x": 12.5, "y": "3"} answers none, not a point with a made-up y.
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

void load_player(Player& player, const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
  player.path = folder / "player.json";
  std::lock_guard file(player.file_lock);
  const PlayerFile read = read_player_file(player.path);
  // Passes false so that the sentence is only stored; tell_player_file_problem tells it later.
  if (read.unreadable) note_kept(player, keep_unreadable(player.path, *read.unreadable, kDefaultsUsed, now), false);
  player.bubble_home.set(read.preferences ? read_bubble_home(*read.preferences) : std::nullopt);
}

std::optional<std::string> player_file_problem(Player& player) { return player.file_note.get(); }

void tell_player_file_problem(Player& player) {
  if (auto problem = player_file_problem(player); problem && player.tell) player.tell(*problem);
}

}  // namespace corvanth
