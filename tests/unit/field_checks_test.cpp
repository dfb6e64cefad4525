// The checks of a report's code, files, functions, native source paths and frames.
#include "errors/field_checks.h"

#include <gtest/gtest.h>

namespace corvanth {
namespace {

// Runs each check over a table of inputs and expected results. The code and file checks only
// accept or refuse, so an accepted value must come back unchanged. The function and source path
// checks may also rewrite their input, and their tables write an absent result as an empty string.
// The frame tests then pass whole lists through scrub_frames, where a bad file drops the frame but
// a bad function costs only the function.
TEST(SafeCode, Table) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"update_install", true},
      {"settings_save", true},
      {std::string_view("abcdefghij0123456789abcdefghij0123456789"), true},  // 40
      {std::string_view("abcdefghij0123456789abcdefghij0123456789a"), false},  // 41
      {"", false},
      {"Update_install", false},
      {"update-install", false},
      {"update_install\n", false},
      {" update_install", false},
      {"caf\u00e9", false},
      {std::nullopt, false},
  };
  for (const auto& [code, passes] : cases) {
    const auto safe = safe_code(code);
    EXPECT_EQ(safe.has_value(), passes) << (code ? *code : "(none)");
    // A refused code leaves the optional empty, so it may be dereferenced only inside this branch.
    if (safe) {
      EXPECT_EQ(*safe, *code);
    }
  }
}

TEST(SafeFile, Table) {
  // The two bytes of "a/" and 118 more make 120, the longest path accepted; the table appends one
  // byte to cross the limit.
  const std::string longest = "a/" + std::string(118, 'b');
  const std::pair<std::string, bool> cases[] = {
      {"player/player.js", true},
      {"./a", true},
      {"a/.../b", true},
      {"a@1.2/x+y-z_w.js", true},
      {longest, true},               // 120 bytes
      {longest + "c", false},        // 121
      {"a/../b", false},
      {"../b", false},
      {"..", false},
      {"a/..", false},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"", false},
      {"a\\b", false},
      {"c:a", false},
      {"a b", false},
      {"a\n", false},
      {"\u00e9.js", false},
  };
  for (const auto& [file, passes] : cases) {
    const auto safe = safe_file(file);
    EXPECT_EQ(safe.has_value(), passes) << file;
    if (safe) {
      EXPECT_EQ(*safe, file);
    }
  }
}

TEST(SafeFunction, Table) {
  // Wrapped in two spaces this is 82 characters and still passes, so the limit of 80 applies after
  // trimming; 81 letters fail.
  const std::string eighty(80, 'f');
  // name, result ("" for absent)
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"  Player.open \t", "Player.open"},
      {"\u00a0\u2003run\u3000", "run"},  // Unicode white space is trimmed
      {"Object.<anonymous>", "Object.<anonymous>"},
      {"async handler", "async handler"},
      {"$scope.fn_1", "$scope.fn_1"},
      {" " + eighty + " ", eighty},
      {eighty + "f", ""},
      {"", ""},
      {"   ", ""},
      {"run()", ""},
      {"ns::run", ""},
      {"\ufeffrun", ""},  // U+FEFF is not White_Space: it stays and fails
      {std::nullopt, ""},
  };
  for (const auto& [name, result] : cases) {
    const auto safe = safe_function(name);
    EXPECT_EQ(safe.value_or(""), result) << (name ? *name : "(none)");
  }
}

// An absolute path shrinks to its file name, or to what follows the package or version folder
// after a system marker: "/usr/include/c++/12/bits/stl_vector.h" loses everything through "12/". A
// relative path is kept whole, so a space in it fails, while one in a dropped folder does no harm.
TEST(CleanSourceFile, Table) {
  // path, result ("" for absent)
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\alice\\src\\corvanth\\src\\errors\\scrub.cpp", "scrub.cpp"},
      {"/home/alice/corvanth/src/app/app.cpp", "app.cpp"},
      {"//server/share/x.cpp", "x.cpp"},
      {"src\\errors\\scrub.cpp", "src/errors/scrub.cpp"},
      {"src/errors/scrub.cpp", "src/errors/scrub.cpp"},
      {"C:\\Users\\alice\\", ""},
      {"", ""},
      {"C:", ""},
      {"x:/", ""},
      {"ab", "ab"},
      {"/usr/src/googletest/googletest/src/gtest.cc", "googletest/src/gtest.cc"},
      {"/home/alice/x/usr/src/gtest.cc", "gtest.cc"},       // nothing after the marker's package folder
      {"/usr/include/c++/12/bits/stl_vector.h", "bits/stl_vector.h"},
      {"C:\\msys\\usr\\include\\c++\\13.2\\vector", "vector"},
      {"/home/alice/my project/x.cpp", "x.cpp"},
      {"relative/with space.cpp", ""},
  };
  for (const auto& [path, result] : cases) EXPECT_EQ(clean_source_file(path).value_or(""), result) << path;
}

TEST(ScrubFrames, KeepsTheFirstEightThatPass) {
  std::vector<Frame> frames;
  // The index in each name shows which frames survive; all ten are valid, so only the limit
  // removes f8 and f9.
  for (int i = 0; i < 10; ++i) frames.push_back({"f" + std::to_string(i) + ".js", static_cast<std::uint32_t>(i), 0, "fn"});
  auto kept = scrub_frames(frames);
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_EQ(kept.front().file, "f0.js");
  EXPECT_EQ(kept.back().file, "f7.js");

  frames[2].file = "../up.js";  // dropped; the ninth takes its place
  kept = scrub_frames(frames);
  ASSERT_EQ(kept.size(), 8u);
  // The limit counts kept frames, not examined ones: f0, f1 and f3 to f8 make eight, still in
  // order.
  EXPECT_EQ(kept[2].file, "f3.js");
  EXPECT_EQ(kept.back().file, "f8.js");
}

TEST(ScrubFrames, CapsNumbersAndCleansFunctions) {
  // The numbers straddle the cap: 10000001 is lowered to 10000000, while 10000000 itself stays.
  const std::vector<Frame> frames = {
      {"a.js", 4294967295u, 10000001, " ok "},
      {"b.js", 10000000, 7, "bad()"},
      {"c d.js", 1, 1, "never looked at"},
      {"d.js", 0, 0, std::nullopt},
  };
  const std::vector<Frame> expected = {
      {"a.js", 10000000, 10000000, "ok"},
      {"b.js", 10000000, 7, std::nullopt},
      {"d.js", 0, 0, std::nullopt},
  };
  // Comparing whole lists also checks the order and that "c d.js" left no gap.
  EXPECT_EQ(scrub_frames(frames), expected);
}

}  // namespace
}  // namespace corvanth
