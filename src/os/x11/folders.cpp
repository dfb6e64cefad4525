// Linux answers for the system facts: XDG base directories, no Windows build,
// and the web-view engine is always there (WebKitGTK is linked in).
#include <cstdlib>

#include "os/system.h"

namespace corvanth::os {

namespace {

// The XDG variable when it holds an absolute path (the base directory rules
// say relative values are invalid and must be ignored), else $HOME joined
// with the fallback.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback_under_home) {
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / fallback_under_home;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_data_folder() { return xdg_folder("XDG_STATE_HOME", ".local/state"); }

std::optional<std::uint32_t> windows_build_number() { return std::nullopt; }

bool ensure_webview2() { return true; }

}  // namespace corvanth::os
