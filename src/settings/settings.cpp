/*
 * Turns the settings record into JSON and back, and reads and replaces settings.json. Input from a
 * file or a page ends up in read_settings, which reports a broken rule by throwing; the functions
 * around it turn that into a message. On the way out, settings_to_json builds the full record: the
 * file gets it as it is, while pages get a copy with large numbers capped.
 * keep_numbers_pages_cannot_hold undoes that cap when a page sends its record back, so it needs
 * the stored record from before the change.
 */
#include "settings/settings.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <system_error>

#include "os/file_replace.h"
#include "settings/unreadable_file.h"
#include "shortcuts/shortcut_json.h"
#include "support/text.h"

namespace corvanth {

namespace sj = strict_json;

namespace {

constexpr std::string_view kSettingsExpecting = "struct Settings";

Mode read_mode_name(const sj::Value& at, std::string_view name) {
  if (name == "iconOnSelection") return Mode::IconOnSelection;
  if (name == "hotkeyOnly") return Mode::HotkeyOnly;
  sj::fail(at, sj::unknown_variant(name, {"iconOnSelection", "hotkeyOnly"}));
}

// A mode is its name, or an object whose one key is the name and whose value is null.
Mode read_mode(const sj::Value& value) {
  if (value.kind == sj::Kind::String) return read_mode_name(value, value.text);
  if (value.kind != sj::Kind::Object) sj::fail(value, sj::invalid_type(value, "string or map"));
  // Checked before front(), which is undefined on an empty container.
  if (value.members.size() != 1) sj::fail(value, sj::invalid_value(value, "map with a single key"));
  const sj::Member& only = value.members.front();
  Mode mode = read_mode_name(value, only.key);
  // {"hotkeyOnly": null} passes and {"hotkeyOnly": 1} fails here. The name is read first, so an
  // unknown name is the error reported even when its value is wrong too.
  if (only.value.kind != sj::Kind::Null) sj::fail(only.value, sj::invalid_type(only.value, "unit variant"));
  return mode;
}

// The programs named, within the limits a save keeps to.
std::set<std::string> read_excluded_apps(const sj::Value& value) {
  std::set<std::string> apps = sj::read_string_set(value);
  // Counts the set, so a name is counted once; the loop below walks the array items instead, so
  // that the error is tied to the item that is too long.
  if (apps.size() > kMaxExcludedApps) sj::fail(value, sj::invalid_length(apps.size(), "at most 1000 programs"));
  for (const sj::Value& item : value.items)
    if (item.text.size() > kMaxProgramName)
      sj::fail(item, sj::invalid_length(item.text.size(), "a program name of at most 255 bytes"));
  return apps;
}

// With the replace handler, invalid UTF-8 in a string becomes U+FFFD instead of making dump throw.
// An indent of -1 gives a single line.
std::string dump(const nlohmann::ordered_json& json, int indent) {
  return json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view mode_name(Mode mode) { return mode == Mode::HotkeyOnly ? "hotkeyOnly" : "iconOnSelection"; }

Settings read_settings(const sj::Value& value) {
  // Starts from the defaults, so a key that is absent keeps its default value.
  Settings settings;
  sj::read_record(value, kSettingsExpecting,
                  {"mode", "minChars", "delayMs", "hideAfterMs", "suggestOffAfter", "excludedApps", "paused",
                   "askFrontTicked", "shortcuts"},
                  [&](std::size_t field, const sj::Value& item) {
                    // The case numbers are positions in the name list above, so the two must
                    // change together. A name added after "shortcuts" would land in default and be
                    // read as shortcuts.
                    switch (field) {
                      case 0: settings.mode = read_mode(item); break;
                      case 1:
                        settings.min_chars = static_cast<std::size_t>(
                            sj::read_unsigned(item, std::numeric_limits<std::size_t>::max(), "usize"));
                        break;
                      case 2:
                        settings.delay_ms = sj::read_unsigned(item, std::numeric_limits<std::uint64_t>::max(), "u64");
                        break;
                      case 3:
                        settings.hide_after_ms =
                            sj::read_unsigned(item, std::numeric_limits<std::uint64_t>::max(), "u64");
                        break;
                      case 4:
                        // The limit passed is that of the target type, so the cast cannot cut
                        // anything off: 4294967296 is refused rather than becoming 0.
                        settings.suggest_off_after = static_cast<std::uint32_t>(
                            sj::read_unsigned(item, std::numeric_limits<std::uint32_t>::max(), "u32"));
                        break;
                      case 5: settings.excluded_apps = read_excluded_apps(item); break;
                      case 6: settings.paused = sj::read_bool(item); break;
                      case 7: settings.ask_front_ticked = sj::read_bool(item); break;
                      default: settings.shortcuts = read_saved(item); break;
                    }
                  });
  return settings;
}

std::variant<Settings, std::string> settings_from_json(const nlohmann::json& json) {
  return sj::read_from_json(json, read_settings);
}

std::variant<Settings, std::string> settings_from_text(std::string_view text) {
  try {
    return read_settings(sj::parse(text));
  } catch (const sj::ReadError& error) {
    return error.with_position();
  }
}

std::optional<std::string> check_settings_arg(const strict_json::Value& value) {
  try {
    // The record itself is thrown away; only whether reading it throws matters.
    read_settings(value);
    return std::nullopt;
  } catch (const sj::ReadError& error) {
    return std::string(error.what());
  }
}

std::optional<std::string> off_list_full(const Settings& settings, std::string_view name) {
  // Comes first so that a listed name is accepted even when the list is full. With 1000 names a
  // new one is refused; with 999 it still fits.
  if (settings.excluded_apps.contains(std::string(name))) return std::nullopt;
  if (name.size() > kMaxProgramName)
    return "This app's name is longer than Corvanth's list of apps keeps, so Corvanth stays on here.";
  if (settings.excluded_apps.size() >= kMaxExcludedApps)
    return "Corvanth is already off in 1,000 apps, the most it keeps, so it stays on here. Turn it back on in "
           "another app in Settings first.";
  return std::nullopt;
}

nlohmann::ordered_json settings_to_json(const Settings& settings) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["mode"] = std::string(mode_name(settings.mode));
  json["minChars"] = static_cast<std::uint64_t>(settings.min_chars);
  json["delayMs"] = settings.delay_ms;
  json["hideAfterMs"] = settings.hide_after_ms;
  json["suggestOffAfter"] = settings.suggest_off_after;
  // Set before the loop so that an empty list is written as [] and the key is never left out.
  json["excludedApps"] = nlohmann::ordered_json::array();
  for (const std::string& app : settings.excluded_apps) json["excludedApps"].push_back(app);
  json["paused"] = settings.paused;
  json["askFrontTicked"] = settings.ask_front_ticked;
  json["shortcuts"] = saved_to_json(settings.shortcuts);
  return json;
}

namespace {

nlohmann::ordered_json page_json(const Settings& settings) {
  nlohmann::ordered_json json = settings_to_json(settings);
  // A delay of 9007199254740992 is shown as 9007199254740991. Only the copy is changed, not the
  // record.
  for (const char* key : {"minChars", "delayMs", "hideAfterMs", "suggestOffAfter"})
    json[key] = std::min<std::uint64_t>(json[key].get<std::uint64_t>(), kPageSafeInteger);
  return json;
}

template <class Number>
void keep_number(Number& incoming, Number stored) {
  // With 9007199254740993 stored, a page sending 9007199254740991 gets the stored number back.
  // With 300 stored, the same input is taken as a real change.
  if (static_cast<std::uint64_t>(incoming) == kPageSafeInteger && static_cast<std::uint64_t>(stored) > kPageSafeInteger)
    incoming = stored;
}

}  // namespace

std::string write_settings_compact(const Settings& settings) { return dump(page_json(settings), -1); }

// suggest_off_after is not needed here: its 32 bits end far below the cap, so pages are shown it
// exactly.
Settings keep_numbers_pages_cannot_hold(Settings incoming, const Settings& stored) {
  keep_number(incoming.min_chars, stored.min_chars);
  keep_number(incoming.delay_ms, stored.delay_ms);
  keep_number(incoming.hide_after_ms, stored.hide_after_ms);
  return incoming;
}

// Uses the uncapped form, so numbers above the page limit survive in the file.
std::string write_settings_pretty(const Settings& settings) { return dump(settings_to_json(settings), 2); }

std::string loaded_settings_json(const LoadedSettings& loaded) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["settings"] = page_json(loaded.settings);
  json["firstLaunch"] = loaded.first_launch;
  return dump(json, -1);
}

SettingsOnDisk read_settings_file(const std::filesystem::path& path) {
  const PathFacts facts = path_facts(path);
  // Both fields stay empty, which tells a missing file from an unreadable one.
  if (facts.kind == PathKind::Missing) return {};
  if (facts.kind == PathKind::Other) return {std::nullopt, "it is " + facts.what + ", not a file"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "it could not be opened"};
  // Read in pieces, never past the limit: a file that is too large (or grows
  // while it is read) is refused without being held whole.
  std::string text;
  char piece[64 * 1024];
  // The last, short piece makes read fail but still has bytes in gcount. A file of 100000 bytes
  // gives 65536, then 34464, then nothing, which ends the loop.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    text.append(piece, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxSettingsFileBytes) return {Settings{}, "it is larger than 4 MiB"};
  }
  // Reaching the end also sets the fail bit, so only bad() shows a real read error.
  if (in.bad()) return {std::nullopt, "it could not be read to its end"};
  if (!valid_utf8(text)) return {std::nullopt, "it is not UTF-8 text"};
  auto read = settings_from_text(text);
  if (auto* settings = std::get_if<Settings>(&read)) return {*settings, std::nullopt};
  // A file that does not parse gives every default.
  return {Settings{}, std::get<std::string>(read)};
}

std::optional<Settings> load_settings(const std::filesystem::path& path) { return read_settings_file(path).settings; }

std::optional<std::string> write_settings(const std::filesystem::path& path, const Settings& settings) {
  // A bare file name has no parent, so there is no folder to make. A folder error returns before
  // the old file is touched.
  if (path.has_parent_path()) {
    if (auto error = os::make_private_folder(path.parent_path())) return error;
  }
  return os::replace_file(path, write_settings_pretty(settings));
}

}  // namespace corvanth
