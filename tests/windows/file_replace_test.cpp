// The Windows file replacement and thread names, under Wine: what a replace
// keeps, that a refused or failed one leaves nothing behind, and the
// clearing of temporary files a kill left.
#include "os/file_replace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "os/thread_name.h"
#include "os/win32/wide.h"

namespace {

namespace fs = std::filesystem;
using corvanth::os::os_error_text;
using corvanth::os::replace_file;

// Gives each test a fresh folder and a target path inside it that does not exist yet.
class FileReplace : public ::testing::Test {
 protected:
  FileReplace() {
    wchar_t temporary[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temporary);
    // GetTempPathW answers 0 on failure and the size it needs when the buffer is too small, so
    // both ends of the range are checked.
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
    // The process id keeps concurrent runs apart, and the tick count keeps apart runs that reuse
    // an id.
    folder_ = fs::path(temporary) / (L"corvanth-replace-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                     std::to_wstring(::GetTickCount64()));
    fs::create_directories(folder_);
    path_ = folder_ / L"settings.json";
  }
  ~FileReplace() override {
    // A read-only file cannot be deleted until the attribute is gone.
    std::error_code ignored;
    // Nothing here may throw out of a destructor, so errors go to the ignored code.
    for (const auto& entry : fs::recursive_directory_iterator(folder_, ignored))
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(folder_, ignored);
  }

  // Binary mode keeps the bytes exact; text mode would turn each \n into \r\n.
  static void put(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // A missing file also reads as an empty string, so an empty result alone does not prove that the
  // file exists.
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every entry of a folder, sorted: a temporary file left behind shows up here.
  std::vector<std::wstring> entries() const {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().wstring());
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
  fs::path path_;
};

// The target is first created, then grown to 100000 bytes, then emptied, so leftover bytes of a
// longer old text would show.
TEST_F(FileReplace, WritesAndReplacesWhole) {
  ASSERT_EQ(replace_file(path_, "first"), std::nullopt);
  EXPECT_EQ(contents(path_), "first");
  const std::string bigger(100000, 'b');
  ASSERT_EQ(replace_file(path_, bigger), std::nullopt);
  EXPECT_EQ(contents(path_), bigger);
  ASSERT_EQ(replace_file(path_, ""), std::nullopt);
  EXPECT_EQ(contents(path_), "");
  EXPECT_EQ(entries(), (std::vector<std::wstring>{L"settings.json"}));

  const fs::path other = folder_ / L"caf\u00e9 \u20ac.json";  // a name outside any code page
  ASSERT_EQ(replace_file(other, "x"), std::nullopt);
  EXPECT_EQ(contents(other), "x");
}

// A newly created file would not be hidden, so the replacement has to carry the attribute over.
TEST_F(FileReplace, AHiddenFileStaysHidden) {
  put(path_, "old");
  ASSERT_TRUE(::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_HIDDEN));
  if (!(::GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_HIDDEN))
    GTEST_SKIP() << "this file system does not keep the hidden attribute";
  ASSERT_EQ(replace_file(path_, "new"), std::nullopt);
  EXPECT_EQ(contents(path_), "new");
  EXPECT_TRUE(::GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// A linked settings file (kept with other dotfiles, say) is rewritten where
// it lives, and the link stays a link.
TEST_F(FileReplace, ALinkedFileIsReplacedWhereItLives) {
  fs::create_directory(folder_ / L"real");
  const fs::path real = folder_ / L"real" / L"settings.json";
  put(real, "old");
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // Wine answers yes without making a link.
  if (!::CreateSymbolicLinkW(path_.c_str(), real.c_str(), kUnprivileged) ||
      ::GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "symbolic links cannot be made here";
  ASSERT_EQ(replace_file(path_, "new"), std::nullopt);
  EXPECT_EQ(contents(real), "new");
  // For a symbolic link GetFileAttributesW describes the link itself, not the file it points to.
  const DWORD attributes = ::GetFileAttributesW(path_.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without this check a vanished link would pass
  // the reparse-point test below.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT) << "the link was replaced by a file";
  EXPECT_EQ(entries(), (std::vector<std::wstring>{L"real", L"settings.json"}));
}

// Each refusal or failure answers the system's text with its number, leaves
// what was there as it was, and leaves no temporary file.
TEST_F(FileReplace, FailuresLeaveEverythingAsItWas) {
  put(path_, "old");
  ASSERT_TRUE(::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY));
  fs::create_directory(folder_ / L"a folder");
  struct Case {
    const char* name;
    fs::path target;
    std::string ending;
  };
  // 5 is ERROR_ACCESS_DENIED and 3 is ERROR_PATH_NOT_FOUND. The folder case has a text of its own
  // without a system call's number being expected here.
  const Case cases[] = {
      {"the file is read-only", path_, " (os error 5)"},
      {"the folder is missing", folder_ / L"missing" / L"settings.json", " (os error 3)"},
      {"a folder stands in its place", folder_ / L"a folder", corvanth::os::not_a_file_text("a folder")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = replace_file(c.target, "new");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->ends_with(c.ending)) << *error;
    // The same list after every case also shows that the missing folder was not created.
    EXPECT_EQ(entries(), (std::vector<std::wstring>{L"a folder", L"settings.json"}));
    EXPECT_TRUE(fs::is_empty(folder_ / L"a folder"));
  }
  // The loop compares endings only; this holds the read-only case to the whole text.
  EXPECT_EQ(*replace_file(path_, "new"), os_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(contents(path_), "old");
  EXPECT_TRUE(::GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_READONLY);
}

// Windows message texts usually end in a full stop and a line break, and both must be gone before
// the number is added. Code 5 must end in " (os error 5)".
TEST_F(FileReplace, ErrorTextIsTheSystemsSentenceAndTheNumber) {
  for (int code : {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL}) {
    const std::string text = os_error_text(code);
    const std::string number = " (os error " + std::to_string(code) + ")";
    // Stops the test before the subtraction below could wrap on a text shorter than the number.
    ASSERT_TRUE(text.ends_with(number)) << text;
    const std::string sentence = text.substr(0, text.size() - number.size());
    EXPECT_FALSE(sentence.empty()) << text;
    EXPECT_EQ(sentence.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(sentence.back(), '.') << text;
  }
}

TEST_F(FileReplace, StaleTemporariesGoByTheirExactNameOnly) {
  struct Case {
    std::wstring name;
    bool removed;
  };
  // A removable name has a leading dot, ".tmp-" and two numbers joined by a hyphen, with nothing
  // after them. Each kept name breaks one part of that. The temporary_beside row ties the cleaner
  // to the function that makes the names, so changing one form without the other fails here.
  const Case files[] = {
      {L".settings.json.tmp-12-0", true},
      {corvanth::os::temporary_beside(L"caf\u00e9.json", ::GetCurrentProcessId(), 7).wstring(), true},
      {L"settings.json", false},
      {L"settings.json.tmp-12-0", false},
      {L".settings.json.tmp-", false},
      {L".settings.json.tmp-12-x", false},
      {L".settings.json.tmp-12-0.bak", false},
      {L"other.tmp", false},
  };
  for (const Case& c : files) put(folder_ / c.name, "x");
  // Both the folder and the file in it have names that would match, so only their kind and depth
  // protect them.
  fs::create_directory(folder_ / L".settings.json.tmp-13-0");
  put(folder_ / L".settings.json.tmp-13-0" / L".inner.tmp-1-0", "x");

  corvanth::os::remove_stale_temporaries(folder_);

  for (const Case& c : files) EXPECT_EQ(fs::exists(folder_ / c.name), !c.removed) << fs::path(c.name).string();
  EXPECT_TRUE(fs::is_directory(folder_ / L".settings.json.tmp-13-0")) << "a folder is not a temporary file";
  EXPECT_TRUE(fs::exists(folder_ / L".settings.json.tmp-13-0" / L".inner.tmp-1-0")) << "no subfolder is entered";
  corvanth::os::remove_stale_temporaries(folder_ / L"missing");  // nothing to do, nothing thrown
}

// SetThreadDescription may be missing (older Windows, older Wine): naming
// must then do nothing, and where it exists the name reads back whole.
TEST(ThreadName, NamesTheCallingThreadWhereTheSystemCan) {
  using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time because a direct import would keep the program from starting where the
  // function is missing. The step through void (*)() avoids GCC's warning about casts between
  // unlike function types.
  const auto get = reinterpret_cast<GetThreadDescriptionFunction>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  // The first name has 14 characters; the second is longer than 15 and ends outside ASCII, so a
  // cut or a bad conversion would show.
  for (const std::wstring& expected :
       {std::wstring(L"corvanth-later"), std::wstring(L"corvanth-a-name-longer-than-fifteen-\u20ac")}) {
    std::wstring kept;
    bool read = false;
    // A thread of its own leaves the test runner's name alone. The join comes before kept and read
    // are looked at, so they need no lock.
    std::thread([&] {
      corvanth::os::name_this_thread(corvanth::os::win32::to_utf8(expected));
      PWSTR description = nullptr;
      if (get && SUCCEEDED(get(::GetCurrentThread(), &description)) && description) {
        kept = description;
        read = true;
      }
      // GetThreadDescription allocates the text, and the caller must release it with LocalFree.
      if (description) ::LocalFree(description);
    }).join();
    // Without the function there is nothing to read back, and the test shows only that naming
    // returns normally.
    if (get) {
      EXPECT_TRUE(read);
      EXPECT_EQ(kept, expected);
    }
  }
}

}  // namespace
