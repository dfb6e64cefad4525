// The PCRE2 wrapper under the scrubber: what the rules rely on of it.
#include "errors/pattern.h"

#include <gtest/gtest.h>

namespace corvanth {
namespace {

Pattern compiled(std::string_view text) {
  auto pattern = Pattern::compile(text);
  EXPECT_TRUE(pattern.has_value()) << text;
  return pattern ? std::move(*pattern) : *Pattern::compile("x");
}

std::string replaced(std::string_view pattern, std::string text, std::string_view replacement) {
  EXPECT_TRUE(compiled(pattern).replace_all(text, replacement)) << pattern;
  return text;
}

TEST(Pattern, AnchorsStandForTheEndsOfTheWholeText) {
  // pattern, text, matches
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"a$", "a", true},        {"a$", "a\n", false},  // never before a final line feed
      {"a\\z", "a\n", false},   {"^b", "a\nb", false},  // never after a line break
      {"a$", "a\nb", false},    {"^a", "a\nb", true},
  };
  for (const auto& [pattern, text, matches] : cases)
    EXPECT_EQ(compiled(pattern).search(text), matches) << pattern << " on " << text;
}

TEST(Pattern, UnicodeClassesAndCaseFolding) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"^\\p{L}+$", "\u00e9t\u00e9\u65e5\u672c", true},
      {"^\\p{L}$", "1", false},
      {"^\\p{N}$", "\u0663", true},          // ARABIC-INDIC DIGIT THREE
      {"^e\\p{M}$", "e\u0301", true},        // e and a combining acute accent
      {"^[^\\x00-\\x7F]{2}$", "\U0001F600\u00e9", true},  // code points, not bytes
      {"^(?i)s$", "\u017f", true},            // LATIN SMALL LETTER LONG S
      {"^(?i)k$", "\u212a", true},            // KELVIN SIGN
      {"^(?i)[^A-Za-z]$", "\u212a", false},   // a caseless class folds too
      {"^(?i)\u00e9milie$", "\u00c9MILIE", true},
      {"^[A-Za-z]$", "\u212a", false},
  };
  for (const auto& [pattern, text, matches] : cases)
    EXPECT_EQ(compiled(pattern).search(text), matches) << pattern << " on " << text;
}

TEST(Pattern, ReplaceAllWithTemplates) {
  // pattern, text, template, result
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"aa", "aaaaa", "b", "bba"},                         // non-overlapping, left to right
      {"(a|ab)(c?)", "abc", "[${1}|${2}]", "[a|]bc"},      // leftmost-first: the first alternative wins
      {"(x)|(y)", "xy", "<${1}${2}>", "<x><y>"},           // a group that took no part is empty
      {"x", "x", "$1 ${x} ${ $ ${12a}", "$1 ${x} ${ $ ${12a}"},  // only ${digits} is special
      {"(a)", "a", "${1}${1}${9}", "aa"},                  // a group the pattern lacks is empty
      {"(^|[^a-z])cat([^a-z]|$)", "cat cat cat", "${1}C${2}", "C cat C"},  // why the scrubber runs twice
      {"x*", "abc", "-", "-a-b-c-"},                       // empty matches step over one character
      {"\u00e9", "\u00e9t\u00e9", "e", "ete"},
  };
  for (const auto& [pattern, text, replacement, result] : cases)
    EXPECT_EQ(replaced(pattern, text, replacement), result) << pattern << " on " << text;
}

TEST(Pattern, ReplaceAllWithAComputedReplacement) {
  std::string text = "a1 b22 c333";
  std::vector<std::string> seen;
  ASSERT_TRUE(compiled("([a-z])([0-9]+)").replace_all(text, [&](const PatternMatch& m) {
    seen.emplace_back(group_text(m, 0));
    EXPECT_EQ(group_text(m, 0), m.subject().substr(m.begin(), m.end() - m.begin()));
    return std::string(group_text(m, 2)) + std::string(group_text(m, 1));
  }));
  EXPECT_EQ(text, "1a 22b 333c");
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b22", "c333"}));
}

TEST(Pattern, EscapedTextMatchesOnlyItself) {
  std::string every_ascii;
  for (int c = 1; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  const std::string texts[] = {every_ascii, "a.b", "\\E\\Q(?i)", std::string("nul\0byte", 8), "\u00e9t\u00e9 \U0001F600"};
  for (const std::string& text : texts) {
    Pattern pattern = compiled("^" + escape_literal(text) + "\\z");
    EXPECT_TRUE(pattern.search(text)) << text;
    EXPECT_FALSE(pattern.search(text + "x"));
  }
  EXPECT_FALSE(compiled("^" + escape_literal("a.b") + "$").search("axb"));
  EXPECT_TRUE(compiled("(?i)^" + escape_literal("Ab.C") + "$").search("aB.c"));
}

TEST(Pattern, RefusalsAndEngineFailures) {
  EXPECT_FALSE(Pattern::compile("(").has_value());
  EXPECT_FALSE(Pattern::compile("\xff").has_value());  // not UTF-8
  // A subject that is not UTF-8: no match, and a replace-all gives up untouched.
  Pattern pattern = compiled("a");
  EXPECT_FALSE(pattern.search("a\xff"));
  std::string text = "a\xff";
  EXPECT_FALSE(pattern.replace_all(text, "b"));
  EXPECT_EQ(text, "a\xff");
}

}  // namespace
}  // namespace corvanth
