// Known folders in the Wine prefix's user profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "os/system.h"

namespace {

namespace fs = std::filesystem;

bool is_inside(const fs::path& folder, const fs::path& parent) {
  const fs::path relative = folder.lexically_relative(parent);
  return !relative.empty() && *relative.begin() != L"..";
}

TEST(KnownFolders, RoamingAndLocalAreSeparateFoldersOfTheUserProfile) {
  // Reads the C runtime's copy of the environment, which SetEnvironmentVariableW does not change.
  const wchar_t* profile_text = _wgetenv(L"USERPROFILE");
  ASSERT_NE(profile_text, nullptr);
  const fs::path profile(profile_text);

  const auto roaming = corvanth::os::roaming_data_folder();
  const auto local = corvanth::os::local_data_folder();
  // Both must hold a value before the loop dereferences them.
  ASSERT_TRUE(roaming.has_value());
  ASSERT_TRUE(local.has_value());

  for (const fs::path& folder : {*roaming, *local}) {
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(is_inside(folder, profile)) << folder << " is not in " << profile;
  }
  EXPECT_NE(*roaming, *local);
  // The two are easy to swap; their own names tell them apart.
  EXPECT_EQ(roaming->filename(), fs::path(L"Roaming"));
  EXPECT_EQ(local->filename(), fs::path(L"Local"));
}

}  // namespace
