/*
 * Runs parse_build_number over a table of UTF-16 texts and compares each result with the expected
 * number or nullopt, without touching the registry. The cases fix the order of the steps: trailing
 * NULs are dropped first, then Unicode white space at both ends, then one optional plus sign, and
 * what remains must be ASCII digits with a value that fits 32 bits. A rejected text gives nullopt
 * and never zero, which is itself a valid result.
 */
#include "os/win32/build_number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::string_literals;  // u"..."s keeps embedded NULs

// The name appears only in the failure message, to tell which row of the table went wrong.
struct Case {
  const char* name;
  std::u16string text;
  std::optional<std::uint32_t> expected;
};

TEST(ParseBuildNumberText, ReadsRegistryTextAsUnsigned32BitNumber) {
  // Texts with embedded NULs need the s suffix, because a plain literal would be converted only up
  // to its first NUL. Where a digit follows the NUL the literal is split in two: written together,
  // \0 and 01 would be read as the single octal escape \001.
  const Case cases[] = {
      {"plain", u"22631", 22631u},
      {"zero", u"0", 0u},
      {"leading zeros", u"007601", 7601u},
      {"plus sign", u"+19045", 19045u},
      {"largest value", u"4294967295", 4294967295u},
      {"one past the largest", u"4294967296", std::nullopt},
      {"far too large", u"99999999999999999999", std::nullopt},
      {"many leading zeros before the largest", u"0000000004294967295", 4294967295u},

      {"terminator kept by the registry", u"7601\0"s, 7601u},
      {"several trailing NULs", u"7601\0\0\0\0\0"s, 7601u},
      {"blank before trailing NULs", u"7601 \t\0\0"s, 7601u},
      {"NUL inside the number", u"76\0" u"01"s, std::nullopt},
      // NULs go first, then white space: a NUL behind a blank is not trailing.
      {"NUL before trailing blank", u"7601\0 "s, std::nullopt},
      {"leading NUL", u"\0" u"7601"s, std::nullopt},

      {"ASCII blanks around", u"  7601  ", 7601u},
      {"tabs and line breaks", u"\t\r\n7601\n\v\f", 7601u},
      {"no-break space", u"\u00A07601\u00A0", 7601u},
      {"next line", u"\u00857601", 7601u},
      {"ideographic and em spaces", u"\u30007601\u2003", 7601u},
      {"line and paragraph separators", u"\u20287601\u2029", 7601u},
      {"narrow no-break and math spaces", u"\u202F7601\u205F", 7601u},
      {"zero width space is not white space", u"\u200B7601", std::nullopt},
      {"byte order mark is not white space", u"\uFEFF7601", std::nullopt},

      {"empty", u"", std::nullopt},
      {"only NULs", u"\0\0\0"s, std::nullopt},
      {"only white space", u" \t\u00A0", std::nullopt},
      {"plus alone", u"+", std::nullopt},
      {"two plus signs", u"++7601", std::nullopt},
      {"blank after plus", u"+ 7601", std::nullopt},
      {"minus sign", u"-7601", std::nullopt},
      {"minus zero", u"-0", std::nullopt},
      {"inner blank", u"76 01", std::nullopt},
      {"dotted version", u"10.0.19045", std::nullopt},
      {"trailing letter", u"7601a", std::nullopt},
      {"hexadecimal", u"0x1DB1", std::nullopt},
      {"full-width digits", u"\uFF17\uFF16\uFF10\uFF11", std::nullopt},
      {"Arabic-Indic digits", u"\u0667\u0666\u0660\u0661", std::nullopt},
  };
  for (const Case& c : cases) {
    // Both sides are optionals, so a rejected text matches only nullopt, and "0" must give a value
    // that holds 0.
    EXPECT_EQ(corvanth::os::parse_build_number(c.text), c.expected) << c.name;
  }
}

}  // namespace
