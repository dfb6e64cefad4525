#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/x11/atspi_focus_log.h"
#include "os/x11/atspi_text.h"
#include "support/text.h"

namespace corvanth::os::x11 {
namespace {

// The texts the unit conversions are tried on: emoji, a skin tone, ZWJ
// sequences, a flag, a keycap, combining marks, other scripts, and text
// without any character outside the Basic Multilingual Plane.
const char* const kTexts[] = {
    "Emoji \U0001F600\U0001F44D\U0001F3FD Arabic",
    "Family \U0001F468\u200D\U0001F469\u200D\U0001F467 end",
    "\U0001F469\U0001F3FD\u200D\U0001F4BB codes",
    "flag \U0001F1EB\U0001F1F7 and \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F",
    "keycap 1\uFE0F\u20E3 heart \u2764\uFE0F",
    "e\u0301te\u0301 \u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD",
    "\U0001F600\U0001F600\U0001F600\U0001F600abc",
    "\U0001D400\U0001D401 math",
    "plain words only",
    "",
};

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_scalar(text, pos));
  return out;
}

// Chromium's selection offset for a true character offset: that offset
// taken as UTF-16 units and counted again in characters; none where it
// lands inside a surrogate pair (Chromium then fails the range).
std::optional<std::size_t> chromium_reports(const std::vector<char32_t>& chars, std::size_t offset) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (units == offset) return i;
    units += chars[i] >= 0x10000 ? 2 : 1;
    if (units > offset) return std::nullopt;
  }
  if (units == offset) return chars.size();
  return std::nullopt;
}

TEST(ChromiumOffsets, RecoversEveryOffsetChromiumCanReportAndKnowsWhereItFails) {
  for (const char* text : kTexts) {
    const auto chars = characters(text);
    std::size_t reported = 0;
    for (std::size_t offset = 0; offset <= chars.size(); ++offset) {
      const auto r = chromium_reports(chars, offset);
      if (!r) continue;
      ++reported;
      EXPECT_EQ(chromium_offset_meant(text, *r), offset) << text << " at " << offset;
    }
    EXPECT_GT(reported, 0u) << text;
    for (std::size_t offset = 0; offset <= chars.size(); ++offset)
      EXPECT_EQ(chromium_fails_at(text, offset), !chromium_reports(chars, offset)) << text << " at " << offset;
  }
  // Without any such character the offsets are the characters themselves.
  EXPECT_EQ(chromium_offset_meant("plain", 3), 3u);
  // A text shorter than the offset cannot say what it meant.
  EXPECT_EQ(chromium_offset_meant("ab", 3), std::nullopt);
}

TEST(ChromiumOffsets, TheSelectionsSeenInChromium) {
  // A whole line and a range starting after emoji, as Chromium reported them.
  const std::string line = "Emoji \U0001F600\U0001F44D\U0001F3FD Arabic";
  EXPECT_EQ(chromium_offset_meant(line, 13), 16u);
  const std::string start = "\U0001F600\U0001F600x\U0001F600start";
  EXPECT_EQ(chromium_offset_meant(start, 2), 4u);
  EXPECT_EQ(chromium_offset_meant(start, 6), 9u);
  // A selection to the end of "end😀😀😀" failed; so would one to its end.
  const std::string failed = "end\U0001F600\U0001F600\U0001F600tail";
  EXPECT_TRUE(chromium_fails_at(failed, 6));
  EXPECT_FALSE(chromium_fails_at(failed, 10));
}

// Firefox's form of a text: U+FEFF after each character outside the Basic
// Multilingual Plane.
std::string padded(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_scalar(text, pos);
    append_utf8(out, c);
    if (c >= 0x10000) append_utf8(out, 0xFEFF);
  }
  return out;
}

TEST(WithoutEmojiPadding, DropsFirefoxsPaddingAndNothingElse) {
  for (const char* text : kTexts) EXPECT_EQ(without_emoji_padding(padded(text)), text) << text;
  const struct {
    std::string in, out;
  } cases[] = {
      // The last character's padding cut off by the range's end.
      {"ab\U0001F600\uFEFF\U0001F600", "ab\U0001F600\U0001F600"},
      // A page's own U+FEFF after a padded emoji stays.
      {"\U0001F600\uFEFF\uFEFFx", "\U0001F600\uFEFFx"},
      // Not padded (an emoji without U+FEFF): every U+FEFF is the text's own.
      {"\U0001F600\uFEFF\U0001F600x", "\U0001F600\uFEFF\U0001F600x"},
      {"a\uFEFFb", "a\uFEFFb"},
      {"\uFEFF", "\uFEFF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_emoji_padding(c.in), c.out) << c.in;
}

TEST(FocusLog, KeepsTheLatestFocusOfEachApplicationWithinItsBounds) {
  FocusLog log;
  log.gained(":1.5", "/a/1");
  log.gained(":1.5", "/a/2");
  log.gained(":1.7", "/b/1");
  log.gained(":1.5", "/a/1");  // taken again: the latest once more
  EXPECT_EQ(log.recent(":1.5"), (std::vector<std::string>{"/a/1", "/a/2"}));
  EXPECT_EQ(log.applications(), (std::vector<std::string>{":1.5", ":1.7"}));
  log.lost(":1.5", "/a/1");
  EXPECT_EQ(log.recent(":1.5"), (std::vector<std::string>{"/a/2"}));
  log.lost(":1.7", "/b/1");
  EXPECT_EQ(log.applications(), (std::vector<std::string>{":1.5"}));  // nothing focused there any more
  EXPECT_TRUE(log.recent(":1.9").empty());
  log.gained(":1.8", "/c/1");
  log.forget(":1.8");  // gone from the bus
  EXPECT_EQ(log.applications(), (std::vector<std::string>{":1.5"}));

  for (std::size_t i = 0; i < 3 * FocusLog::kPerApplication; ++i) log.gained(":1.5", "/a/" + std::to_string(i));
  const auto recent = log.recent(":1.5");
  ASSERT_EQ(recent.size(), FocusLog::kPerApplication);
  EXPECT_EQ(recent.front(), "/a/" + std::to_string(3 * FocusLog::kPerApplication - 1));

  for (std::size_t i = 0; i < 2 * FocusLog::kMaxApplications; ++i) log.gained(":2." + std::to_string(i), "/x");
  const auto apps = log.applications();
  ASSERT_EQ(apps.size(), FocusLog::kMaxApplications);
  EXPECT_EQ(apps.front(), ":2." + std::to_string(2 * FocusLog::kMaxApplications - 1));
  EXPECT_TRUE(log.recent(":1.5").empty());  // heard from longest ago: forgotten

  // Names and paths of no sane length are not kept.
  log.gained(std::string(FocusLog::kMaxNameBytes + 1, 'n'), "/x");
  log.gained(":3.1", std::string(FocusLog::kMaxPathBytes + 1, 'p'));
  log.gained("", "/x");
  EXPECT_EQ(log.applications().front(), ":2." + std::to_string(2 * FocusLog::kMaxApplications - 1));
}

}  // namespace
}  // namespace corvanth::os::x11
