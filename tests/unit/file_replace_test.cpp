// The POSIX file replacement: what a replace keeps, that a failed one leaves
// nothing behind, and that the temporary files a kill leaves are cleared by
// their name alone.
#include "os/file_replace.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "acting_as_nobody.h"
#include "settings_scratch_folder.h"

namespace corvanth {
namespace {

namespace fs = std::filesystem;
using os::os_error_text;
using os::replace_file;

class FileReplace : public ::testing::Test {
 protected:
  static void put(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every entry of a folder, sorted: a temporary file left behind shows up here.
  static std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::ScratchFolder scratch_;
  const fs::path folder_ = scratch_.path();
  const fs::path path_ = folder_ / "settings.json";
};

TEST_F(FileReplace, WritesPrivateFilesAndFollowsLinks) {
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  ASSERT_EQ(replace_file(path_, "first"), std::nullopt);
  EXPECT_EQ(contents(path_), "first");
  EXPECT_EQ(mode(path_), owner_rw) << "a new file is the user's alone";

  // An earlier version's 0644 file: the owner's bits stay, the others lose theirs.
  fs::permissions(path_, owner_rw | fs::perms::owner_exec | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(replace_file(path_, "new"), std::nullopt);
  EXPECT_EQ(contents(path_), "new");
  EXPECT_EQ(mode(path_), owner_rw | fs::perms::owner_exec);

  fs::create_directory(folder_ / "real");
  put(folder_ / "real" / "settings.json", "old");
  const fs::path link = folder_ / "linked.json";
  fs::create_symlink(folder_ / "real" / "settings.json", link);
  ASSERT_EQ(replace_file(link, "new"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(folder_ / "real" / "settings.json"), "new");
  EXPECT_EQ(entries(folder_), (std::vector<std::string>{"linked.json", "real", "settings.json"}));
  EXPECT_EQ(entries(folder_ / "real"), (std::vector<std::string>{"settings.json"}));
}

// Each failure answers the system's text for the step that failed, leaves
// what was there as it was, and leaves no temporary file.
TEST_F(FileReplace, FailuresLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    fs::path target;
    std::string error;
    std::vector<std::string> left;
  };
  put(path_, "old");
  fs::permissions(path_, fs::perms::owner_read);
  fs::create_directory(folder_ / "a folder");
  const Case cases[] = {
      {"the folder is missing", folder_ / "missing" / "settings.json", os_error_text(ENOENT), {"a folder", "settings.json"}},
      {"a folder stands in its place", folder_ / "a folder", os::not_a_file_text("a folder"), {"a folder", "settings.json"}},
      {"the file is read-only", path_, os_error_text(EACCES), {"a folder", "settings.json"}},
  };
  testing_support::ActingAsNobody unprivileged(folder_);  // the superuser writes read-only files
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace_file(c.target, "new"), c.error);
    EXPECT_EQ(entries(folder_), c.left);
    EXPECT_TRUE(entries(folder_ / "a folder").empty());
  }
  EXPECT_EQ(contents(path_), "old");
}

// Only a regular file, or a link to one, is replaced: renaming a file over
// a named pipe, a device or a folder (as root, over /dev/null itself) would
// replace something that is no settings file at all.
TEST_F(FileReplace, WhatIsNoRegularFileIsRefusedAndLeftAsItIs) {
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  fs::create_directory(folder_ / "folder");
  struct Case {
    const char* name;
    fs::path leads_to;
    std::string error;
  };
  const Case cases[] = {
      {"a link to a named pipe", folder_ / "pipe", os::not_a_file_text("a named pipe")},
      {"a link to /dev/null", "/dev/null", os::not_a_file_text("a device")},
      {"a link to a folder", folder_ / "folder", os::not_a_file_text("a folder")},
      {"a link to nothing", folder_ / "gone", os::not_a_file_text("a link to nothing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path_);
    fs::create_symlink(c.leads_to, path_);
    EXPECT_EQ(replace_file(path_, "new"), c.error);
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(fs::read_symlink(path_), c.leads_to);
    EXPECT_EQ(entries(folder_), (std::vector<std::string>{"folder", "pipe", "settings.json"}));
  }
  EXPECT_EQ(replace_file(folder_ / "pipe", "new"), os::not_a_file_text("a named pipe"));
  EXPECT_TRUE(fs::is_fifo(folder_ / "pipe"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(entries(folder_ / "folder").empty());
}

TEST_F(FileReplace, PrivateFoldersAreMadeAndTightened) {
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; };
  // Made with every missing folder above it, each 0700.
  const fs::path deep = folder_ / "config" / "app.corvanth.desktop";
  ASSERT_EQ(os::make_private_folder(deep), std::nullopt);
  EXPECT_EQ(mode(deep), fs::perms::owner_all);
  EXPECT_EQ(mode(folder_ / "config"), fs::perms::owner_all);
  // An existing folder an earlier version made 0755 is tightened; the one
  // above it, which is not the program's, is left alone.
  fs::permissions(deep, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(folder_ / "config", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_EQ(os::make_private_folder(deep), std::nullopt);
  EXPECT_EQ(mode(deep), fs::perms::owner_all);
  EXPECT_EQ(mode(folder_ / "config"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // A file in the way is a failure, told in the system's words.
  put(folder_ / "plain", "x");
  EXPECT_EQ(os::make_private_folder(folder_ / "plain" / "below"), os_error_text(ENOTDIR));
  EXPECT_EQ(os::make_private_folder(folder_ / "plain"), os_error_text(ENOTDIR));
}

TEST_F(FileReplace, ErrorTextNamesTheErrorAndItsNumber) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
}

TEST_F(FileReplace, StaleTemporariesGoByTheirExactNameOnly) {
  struct Case {
    std::string name;
    bool removed;
  };
  const Case files[] = {
      {".settings.json.tmp-12-0", true},
      {".a.tmp-1-2.tmp-30-4", true},  // the file name itself may look like one
      {os::temporary_beside("x y", 18446744073709551615u, 4294967295u).string(), true},
      {"settings.json", false},
      {"settings.json.tmp-12-0", false},  // no leading dot
      {".tmp-12-0", false},               // no file name
      {"..tmp-12-0", false},
      {".settings.json.tmp-", false},
      {".settings.json.tmp-12", false},
      {".settings.json.tmp-12-", false},
      {".settings.json.tmp--0", false},
      {".settings.json.tmp-12-x", false},
      {".settings.json.tmp-+12-0", false},
      {".settings.json.tmp-012-0", false},  // not how a number is written
      {".settings.json.tmp-123456789012345678901-0", false},
      {".settings.json.tmp-12-0.bak", false},
      {".settings.json.TMP-12-0", false},
      {"other.tmp", false},
  };
  for (const Case& c : files) put(folder_ / c.name, "x");
  // Not files replace_file makes, though named like one: a folder (and what
  // is in it) and a link, with what it points to.
  fs::create_directory(folder_ / ".settings.json.tmp-13-0");
  put(folder_ / ".settings.json.tmp-13-0" / ".inner.tmp-1-0", "x");
  put(folder_ / "target", "x");
  fs::create_symlink(folder_ / "target", folder_ / ".settings.json.tmp-14-0");
  fs::create_symlink(folder_ / "nowhere", folder_ / ".settings.json.tmp-15-0");

  os::remove_stale_temporaries(folder_);

  for (const Case& c : files) EXPECT_EQ(fs::exists(folder_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(folder_ / ".settings.json.tmp-13-0"));
  EXPECT_TRUE(fs::exists(folder_ / ".settings.json.tmp-13-0" / ".inner.tmp-1-0")) << "no subfolder is entered";
  EXPECT_TRUE(fs::is_symlink(folder_ / ".settings.json.tmp-14-0"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder_ / ".settings.json.tmp-15-0")));
  EXPECT_EQ(contents(folder_ / "target"), "x");

  os::remove_stale_temporaries(folder_ / "missing");  // nothing to do, nothing thrown
}

// The real thing: a write killed half way leaves its temporary file beside
// the old file, which is whole; the next start's cleaning removes it.
TEST_F(FileReplace, AWriteKilledHalfWayLeavesATemporaryTheCleaningRemoves) {
  put(path_, "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Files may grow to 1 KiB only, and passing that kills the process
    // (SIGXFSZ keeps its default action); no core file is wanted.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    replace_file(path_, std::string(4096, 'n'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the write should have been killed";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  const std::vector<std::string> left = entries(folder_);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(".settings.json.tmp-" + std::to_string(child) + "-", 0), 0u) << left[0];
  EXPECT_EQ(contents(path_), "old");

  os::remove_stale_temporaries(folder_);
  EXPECT_EQ(entries(folder_), (std::vector<std::string>{"settings.json"}));
  EXPECT_EQ(contents(path_), "old");
}

}  // namespace
}  // namespace corvanth
