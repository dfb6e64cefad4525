#pragma once
// Where the Corvanth browser extension is on, read from the browsers' own
// profile files: for Chrome, Edge and Brave, whether some profile of some
// channel has it enabled, and whether such a profile also allows it in
// private windows. Files only: a browser that runs, is closed or is not
// installed is all the same here.
//
// Every file is read whole, at most kMaxProfileFile bytes, as strict JSON:
// malformed text, a record's own key standing twice, or a record or map
// where something else stands makes the file unreadable, which counts as
// saying nothing. Entries of other extensions are skipped unread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "selection/readers.h"

namespace corvanth::browser_extension {

using selection::BrowserFamily;
using selection::ExtensionStatus;

inline constexpr std::size_t kMaxProfileFile = 33554432;  // 32 MiB

// The extension's id in the Chrome Web Store and in the Edge Add-ons store:
// 32 letters from a to p each, the browsers' form of an extension id.
inline constexpr std::string_view kExtensionIds[] = {"hkgmbfcldpajoeinbkdhlgmpacfejnoa",
                                                     "pdnkcjgmhblfaoiedkbnhcmplajgfoeb"};

// What a profile file, or a profile, says about the extension.
enum class ExtensionState {
  Enabled = 0,           // enabled, not allowed in private windows
  EnabledInPrivate = 1,  // enabled and allowed in private windows
  NoRecord = 2,          // nothing that decides
  Disabled = 3,
  Unreadable = 4,  // a profile file that is missing or unreadable; never a profile's
};

// One browser's channel folders, relative to the profile root, "/" between names.
struct BrowserChannels {
  BrowserFamily browser;
  std::vector<std::string_view> folders;
};

// This desktop's table: under LOCALAPPDATA on Windows, under
// $XDG_CONFIG_HOME (else ~/.config) on Linux; in the order Chrome, Edge, Brave.
const std::vector<BrowserChannels>& channel_table();
// The folder the table is relative to; none when the environment names no
// absolute one.
std::optional<std::filesystem::path> profile_root();

// The text of a file of at most kMaxProfileFile bytes that is UTF-8; none otherwise.
std::optional<std::string> read_profile_file(const std::filesystem::path& path);

// The profile folder names that "Local State" lists (the distinct keys of
// profile.info_cache in byte order, without names that could leave the
// channel folder); none when the text is unreadable or lists nothing.
std::optional<std::vector<std::string>> profile_names(std::string_view local_state);

// What one file's text says ("Preferences" or "Secure Preferences").
ExtensionState prefs_extension_state(std::string_view text);
ExtensionState file_extension_state(const std::filesystem::path& profile, std::string_view file_name);
// The two files of a profile together; never Unreadable.
ExtensionState profile_extension_state(const std::filesystem::path& channel, std::string_view name);
std::vector<ExtensionState> channel_profile_states(const std::filesystem::path& channel);
// (active, private allowed) over one browser's channels.
std::pair<bool, bool> family_extension_state(const std::vector<std::string_view>& folders,
                                             const std::filesystem::path& root);

// The six flags worked out from disk under `root` (none: all false).
ExtensionStatus extension_status_under(const std::optional<std::filesystem::path>& root,
                                       const std::vector<BrowserChannels>& table);
ExtensionStatus extension_status();

}  // namespace corvanth::browser_extension
