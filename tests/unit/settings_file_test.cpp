// settings.json on disk: the start-up read, the write, and that a write that
// breaks off never damages the file already there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "acting_as_nobody.h"
#include "os/file_replace.h"
#include "settings/settings.h"
#include "settings_scratch_folder.h"

namespace corvanth {
namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
 protected:
  void put(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every entry of the folder: a temporary file left behind shows up here.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing_support::ScratchFolder scratch_;
  const fs::path folder_ = scratch_.path();
  const fs::path path_ = folder_ / "settings.json";
};

TEST_F(SettingsFile, LoadCases) {
  Settings paused;
  paused.paused = true;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Settings> expected;
  };
  const Case cases[] = {
      {"empty object", "{}", Settings{}},
      {"a value", R"({"paused": true, "theme": "dark"})", paused},
      {"not UTF-8 is a first launch", "{\"excludedApps\":[\"caf\xe9\"]}", std::nullopt},
      {"an overlong form is not UTF-8", "{\"excludedApps\":[\"\xc0\xaf\"]}", std::nullopt},
      {"byte-order mark gives the defaults", "\xEF\xBB\xBF{\"paused\":true}", Settings{}},
      {"text after the record", "{\"paused\":true}\nx", Settings{}},
      // One bad value anywhere: every field takes its default, not only that one.
      {"one bad value", R"({"paused":true,"delayMs":-1})", Settings{}},
      {"null value", R"({"paused":true,"delayMs":null})", Settings{}},
      {"paused as a string", R"({"minChars":9,"paused":"true"})", Settings{}},
      {"mode case", R"({"paused":true,"mode":"hotkeyonly"})", Settings{}},
      {"empty file", "", Settings{}},
  };
  for (const Case& c : cases) {
    put(path_, c.bytes);
    EXPECT_EQ(load_settings(path_), c.expected) << c.name;
  }
  fs::remove(path_);
  EXPECT_EQ(load_settings(path_), std::nullopt) << "missing";
  EXPECT_EQ(read_settings_file(path_).unreadable, std::nullopt) << "a missing file is no problem";
  fs::create_directory(path_);
  EXPECT_EQ(load_settings(path_), std::nullopt) << "a folder in its place";
  EXPECT_EQ(read_settings_file(path_).unreadable, "it is a folder, not a file");
  // A link to a named pipe is never opened (the read would wait for a
  // writer for ever), and is told rather than taken for no file.
  fs::remove(path_);
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink(folder_ / "pipe", path_);
  const SettingsOnDisk pipe = read_settings_file(path_);
  EXPECT_EQ(pipe.settings, std::nullopt);
  EXPECT_EQ(pipe.unreadable, "it is a named pipe, not a file");
}

TEST_F(SettingsFile, TheLargestRecordASaveWritesIsReadAndALargerFileIsNot) {
  // Every program name at its length limit, each byte one the writer escapes.
  Settings largest;
  for (std::size_t i = 0; i < kMaxExcludedApps; ++i) {
    std::string name(kMaxProgramName, '\x01');
    for (std::size_t digit = 0, n = i; digit < 4; ++digit, n /= 10) name[digit] = static_cast<char>('0' + n % 10);
    largest.excluded_apps.insert(name);
  }
  ASSERT_EQ(write_settings(path_, largest), std::nullopt);
  EXPECT_LT(fs::file_size(path_), kMaxSettingsFileBytes);
  EXPECT_EQ(read_settings_file(path_).settings, largest);
  // A file of the limit's size is read; one byte more is refused unread.
  const auto padded = [](std::size_t size) {
    const std::string head = R"({"paused":true,"pad":")", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  put(path_, padded(kMaxSettingsFileBytes));
  EXPECT_TRUE(read_settings_file(path_).settings->paused);
  put(path_, padded(kMaxSettingsFileBytes + 1));
  const SettingsOnDisk over = read_settings_file(path_);
  EXPECT_EQ(over.settings, Settings{}) << "the defaults, as for any file that cannot be read";
  EXPECT_EQ(over.unreadable, "it is larger than 4 MiB");
}

TEST_F(SettingsFile, WriteCreatesFoldersAndEndsAtTheBrace) {
  const fs::path nested = folder_ / "a" / "b" / "settings.json";
  Settings settings;
  settings.excluded_apps = {"winword"};
  ASSERT_EQ(write_settings(nested, settings), std::nullopt);
  EXPECT_EQ(contents(nested), write_settings_pretty(settings));
  EXPECT_EQ(contents(nested).back(), '}');
  EXPECT_EQ(load_settings(nested), settings);
  // Rewriting leaves nothing else in the folder and drops keys the reader skipped.
  put(path_, R"({"theme":"dark","paused":true})");
  auto loaded = load_settings(path_);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(write_settings(path_, *loaded), std::nullopt);
  EXPECT_EQ(contents(path_).find("theme"), std::string::npos);
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "settings.json"}));
}

TEST_F(SettingsFile, FailedWritesAnswerTheSystemsText) {
  // A folder that cannot be made: a file stands where it should be.
  put(folder_ / "blocker", "x");
  auto error = write_settings(folder_ / "blocker" / "settings.json", Settings{});
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("(os error "), std::string::npos) << *error;

  // A read-only settings.json stays as the user made it.
  put(path_, "{\"paused\":true}");
  fs::permissions(path_, fs::perms::owner_read);
  {
    testing_support::ActingAsNobody unprivileged(folder_);  // the superuser may write anything
    error = write_settings(path_, Settings{});
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, os::os_error_text(EACCES));
  EXPECT_EQ(contents(path_), "{\"paused\":true}");
  EXPECT_EQ(entries(), (std::vector<std::string>{"blocker", "settings.json"})) << "no temporary file is left behind";
}

// A write that runs out of room half way (the disk fills) must leave the old
// file whole: the next start would otherwise read a cut file and silently
// fall back to every default.
TEST_F(SettingsFile, WriteThatRunsOutOfRoomLeavesTheOldFileWhole) {
  Settings old_settings;
  old_settings.excluded_apps = {"winword", "excel"};
  ASSERT_EQ(write_settings(path_, old_settings), std::nullopt);
  const std::string before = contents(path_);

  Settings bigger = old_settings;
  for (int i = 0; i < 400; ++i) bigger.excluded_apps.insert("program-" + std::to_string(i));
  ASSERT_GT(write_settings_pretty(bigger).size(), 4096u);

  // In a child process, files may grow to 1 KiB only: the write fails part way.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto error = write_settings(path_, bigger);
    ::_exit(error && error->find("(os error " + std::to_string(EFBIG) + ")") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed with EFBIG";

  EXPECT_EQ(contents(path_), before);
  EXPECT_EQ(load_settings(path_), old_settings);
  EXPECT_EQ(entries(), (std::vector<std::string>{"settings.json"})) << "no temporary file is left behind";
}

}  // namespace
}  // namespace corvanth
