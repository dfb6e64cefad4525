/*
 * Checks which roaming and local data folders come back for different mixes of HOME,
 * XDG_CONFIG_HOME and XDG_STATE_HOME. Each table row is written into the real process environment,
 * then both lookups run and their answers are compared with the row. A guard made for each row
 * undoes its changes before the next one starts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "os/system.h"

namespace {

// Saves the variables the folders depend on and puts them back afterwards,
// so other tests in the same process see the environment they started with.
class EnvironmentGuard {
 public:
  EnvironmentGuard() {
    for (Saved& s : saved_) {
      const char* value = std::getenv(s.name);
      // Copies the text, since a later setenv may invalidate getenv's pointer; nullopt keeps an
      // unset variable apart from an empty one.
      s.value = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  ~EnvironmentGuard() {
    for (const Saved& s : saved_) set(s.name, s.value);
  }
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  // A variable the test sets must be listed here, or its change outlives the guard.
  Saved saved_[3] = {{"HOME", {}}, {"XDG_CONFIG_HOME", {}}, {"XDG_STATE_HOME", {}}};
};

using Path = std::optional<std::filesystem::path>;

struct Case {
  const char* name;
  std::optional<std::string> home, config, state;
  Path roaming, local;
};

TEST(DataFolders, FollowXdgBaseDirectoriesWithHomeFallback) {
  // Each folder falls back on its own: with only XDG_CONFIG_HOME set, roaming is /xdg/config while
  // local becomes HOME plus /.local/state.
  const Case cases[] = {
      {"XDG set", "/home/ann", "/xdg/config", "/xdg/state", "/xdg/config", "/xdg/state"},
      {"XDG set without HOME", std::nullopt, "/xdg/config", "/xdg/state", "/xdg/config", "/xdg/state"},
      {"only one XDG set", "/home/ann", "/xdg/config", std::nullopt, "/xdg/config", "/home/ann/.local/state"},
      {"relative XDG ignored", "/home/ann", "xdg/config", "./state", "/home/ann/.config",
       "/home/ann/.local/state"},
      {"empty XDG ignored", "/home/ann", "", "", "/home/ann/.config", "/home/ann/.local/state"},
      {"HOME only", "/home/ann", std::nullopt, std::nullopt, "/home/ann/.config", "/home/ann/.local/state"},
      {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"empty HOME", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"relative XDG without HOME", std::nullopt, "cfg", "state", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Must come before the set calls, or it would save the row's values.
    EnvironmentGuard guard;
    EnvironmentGuard::set("HOME", c.home);
    EnvironmentGuard::set("XDG_CONFIG_HOME", c.config);
    EnvironmentGuard::set("XDG_STATE_HOME", c.state);
    EXPECT_EQ(corvanth::os::roaming_data_folder(), c.roaming) << c.name;
    EXPECT_EQ(corvanth::os::local_data_folder(), c.local) << c.name;
  }
}

}  // namespace
