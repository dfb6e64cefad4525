// UTF-16 <-> UTF-8 through the system's converters.
#include <gtest/gtest.h>

#include <string>

#include "os/win32/wide.h"

namespace {

using namespace std::string_literals;
using corvanth::os::win32::to_utf8;
using corvanth::os::win32::to_wide;

// Checks to_utf8 and to_wide against fixed pairs in both directions, then against malformed input,
// where the replacement character U+FFFD must stand in for the bad part and the text around it
// must survive.
TEST(WideText, ConvertsBothWaysIncludingSurrogatePairsAndNuls) {
  struct Case {
    const char* name;
    std::wstring wide;
    std::string utf8;
  };
  // The s suffix keeps the embedded NUL; without it both strings would end after "a".
  const Case cases[] = {
      {"empty", L"", ""},
      {"ASCII", L"Corvanth", "Corvanth"},
      {"two-byte", L"caf\u00E9", "caf\xC3\xA9"},
      {"three-byte", L"\u20AC\u4E2D", "\xE2\x82\xAC\xE4\xB8\xAD"},
      {"surrogate pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"embedded NUL", L"a\0b"s, "a\0b"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf8(c.wide), c.utf8) << c.name;
    EXPECT_EQ(to_wide(c.utf8), c.wide) << c.name;
  }
}

TEST(WideText, ReplacesWhatCannotBeConverted) {
  // U+FFFD is the three bytes EF BF BD in UTF-8.
  EXPECT_EQ(to_utf8(L"a\xD800z"), "a\xEF\xBF\xBDz");   // unpaired high surrogate
  EXPECT_EQ(to_utf8(L"\xDC00"), "\xEF\xBF\xBD");        // unpaired low surrogate
  EXPECT_EQ(to_wide("a\xFFz"), L"a\xFFFDz");            // byte that never starts UTF-8
  EXPECT_EQ(to_wide("\xC3"), L"\xFFFD");                // sequence cut short
}

}  // namespace
