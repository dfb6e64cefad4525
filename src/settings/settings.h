#pragma once
// The user's settings record, its two JSON forms and settings.json.
//
// Both readers (the file and the page's `settings` argument) follow one set
// of rules: an object with exact keys (unknown keys skipped, a key named twice
// fails, a missing key takes its default) or an array of the values in field
// order; null is a wrong type, never a missing key; integers are written
// without fraction or exponent and fit their width; one bad value fails the
// whole record; excludedApps names at most kMaxExcludedApps programs of at
// most kMaxProgramName bytes. The shortcuts read always pass through
// normalize_shortcuts.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shortcuts/shortcut.h"
#include "support/strict_json.h"

namespace corvanth {

enum class Mode { IconOnSelection, HotkeyOnly };

struct Settings {
  Mode mode = Mode::IconOnSelection;
  std::size_t min_chars = 2;
  std::uint64_t delay_ms = 300;
  std::uint64_t hide_after_ms = 3000;      // 0: never hidden for lack of use
  std::uint32_t suggest_off_after = 3;     // 0: never ask
  std::set<std::string> excluded_apps;     // program names as written, byte order
  bool paused = false;
  bool ask_front_ticked = false;
  Saved shortcuts = default_saved();
  bool operator==(const Settings&) const = default;
};

// The answer of get_settings.
struct LoadedSettings {
  Settings settings;
  bool first_launch = false;
};

std::string_view mode_name(Mode mode);

// Reads a record from the tree; throws strict_json::ReadError.
Settings read_settings(const strict_json::Value& value);
// The page's argument: the record, or the reader's message.
std::variant<Settings, std::string> settings_from_json(const nlohmann::json& json);
// The file's text: the record, or the message with " at line L column C". A
// byte-order mark at the start is no white space: it fails the read.
std::variant<Settings, std::string> settings_from_text(std::string_view text);
// The dispatcher's check of the `settings` argument of save_settings, on the
// argument as the page wrote it (a key named twice fails).
std::optional<std::string> check_settings_arg(const strict_json::Value& value);

// The most programs a record names, each a file name of at most so many
// bytes. settings.json is held to them as a page's record is, so whatever
// is read can be saved again; a file past them is unreadable.
inline constexpr std::size_t kMaxExcludedApps = 1000;
inline constexpr std::size_t kMaxProgramName = 255;

// The largest settings.json that is read. The largest record a save writes
// (every program name at its limit, each byte written as an escape) is
// under 2 MiB; a file past this one is unreadable, never read whole.
inline constexpr std::size_t kMaxSettingsFileBytes = 4u << 20;

// Why turning Corvanth off in `name` would take the record past those
// limits, told to the person; nothing when it fits (or is listed already).
std::optional<std::string> off_list_full(const Settings& settings, std::string_view name);

// The most a page's numbers hold exactly (2^53 - 1). Pages are shown no
// larger number; that number sent back for a larger stored one means "as it
// was" (keep_numbers_pages_cannot_hold).
inline constexpr std::uint64_t kPageSafeInteger = 9007199254740991ULL;

nlohmann::ordered_json settings_to_json(const Settings& settings);
// For pages: no whitespace at all, numbers held at kPageSafeInteger.
std::string write_settings_compact(const Settings& settings);
// A record from a page, with each number it could not have held taken
// from the stored record.
Settings keep_numbers_pages_cannot_hold(Settings incoming, const Settings& stored);
std::string write_settings_pretty(const Settings& settings);   // settings.json
std::string loaded_settings_json(const LoadedSettings& loaded);  // {"settings":…,"firstLaunch":…}

// What reading settings.json found.
struct SettingsOnDisk {
  // As load_settings answers: nothing when the file is missing, cannot be
  // read or is not UTF-8 (a first launch); the defaults when it does not
  // parse; else the record read.
  std::optional<Settings> settings;
  // Why a settings.json that is there could not be read (the reader's
  // message for one that does not parse); nothing when it is missing or read.
  std::optional<std::string> unreadable;
};
// Something other than a file (a named pipe, a device, a folder, a link to
// nothing) is never opened: it could block the read, and is unreadable.
SettingsOnDisk read_settings_file(const std::filesystem::path& path);
std::optional<Settings> load_settings(const std::filesystem::path& path);

// Creates the folder when needed and replaces settings.json with the pretty
// form. Answers the system's error text on failure, with the old file intact.
std::optional<std::string> write_settings(const std::filesystem::path& path, const Settings& settings);

}  // namespace corvanth
