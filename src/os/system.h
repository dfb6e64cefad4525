#pragma once
// System facts the core needs from the desktop: per-user folders and the OS build.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvanth::os {

// The per-user folder for roaming settings: roaming application data on
// Windows, $XDG_CONFIG_HOME (else ~/.config) on Linux. Nothing when unknown.
std::optional<std::filesystem::path> roaming_data_folder();
// The per-user folder for local state: local application data on Windows,
// $XDG_STATE_HOME (else ~/.local/state) on Linux. Nothing when unknown.
std::optional<std::filesystem::path> local_data_folder();

// The Windows build number from the registry; nothing elsewhere or when unreadable.
std::optional<std::uint32_t> windows_build_number();

// The running Linux system: the distribution's name for people (PRETTY_NAME
// of os-release) and the kernel release (uname). Nothing on Windows, or when
// the kernel release cannot be read. Reads the system at every call.
struct SystemRelease {
  std::string distribution;  // "Linux" when os-release is missing or names none
  std::string kernel;
};
std::optional<SystemRelease> system_release();

// True when the web-view engine is present. On Windows a missing WebView2
// runtime shows the offer to download it and answers false.
bool ensure_webview2();

}  // namespace corvanth::os
