// The message scrubber: the golden table shared with the page twin
// (tests/golden/scrub_cases.json), the leak corpus, the corpus of clean
// messages, and what only the native side meets (bad UTF-8, words the engine
// refuses, several threads at once).
#include "errors/scrub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace corvanth {
namespace {

nlohmann::json golden(const char* name) {
  std::ifstream in(std::string(CORVANTH_SOURCE_DIR) + "/tests/golden/" + name, std::ios::binary);
  return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::size_t chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_scalar(text, pos);
  return count;
}

TEST(ScrubMessage, GoldenTable) {
  const nlohmann::json rows = golden("scrub_cases.json");
  ASSERT_GT(rows.size(), 50u);
  for (const auto& row : rows) {
    const auto words = row["words"].get<std::vector<std::string>>();
    EXPECT_EQ(scrub_message(row["input"].get<std::string>(), words), row["native"].get<std::string>())
        << row["name"].get<std::string>();
  }
}

TEST(ScrubMessage, LeakCorpusLeavesNoPrivateString) {
  const nlohmann::json corpus = golden("leak_corpus.json");
  ASSERT_GE(corpus.size(), 200u);
  std::size_t leaks = 0;
  std::size_t strings = 0;
  for (const auto& entry : corpus) {
    const auto words = entry["words"].get<std::vector<std::string>>();
    const std::string scrubbed = scrub_message(entry["message"].get<std::string>(), words);
    // The page's list, and the words only the native side knows.
    for (const char* list : {"private", "words"}) {
      for (const auto& secret : entry[list]) {
        ++strings;
        if (scrubbed.find(secret.get<std::string>()) != std::string::npos) {
          ++leaks;
          ADD_FAILURE() << secret << " survives in " << nlohmann::json(scrubbed);
        }
      }
    }
  }
  std::printf("leak corpus (native): %zu messages, %zu of %zu private strings survive\n", corpus.size(), leaks,
              strings);
  EXPECT_EQ(leaks, 0u);
}

// The words of a clean message that its scrubbed form lost: a word, its
// brackets and closing punctuation aside, that is no word of the result (as
// tests/pages/scrub-corpus.mjs counts them for the page twin).
std::vector<std::string> lost_words(std::string_view message, std::string_view scrubbed) {
  const auto words = [](std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t start = text.find_first_not_of(" \t\n", pos);
      if (start == std::string_view::npos) break;
      std::size_t end = text.find_first_of(" \t\n", start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view word = text.substr(start, end - start);
      while (!word.empty() && std::string_view("([{").find(word.front()) != std::string_view::npos)
        word.remove_prefix(1);
      while (!word.empty() && std::string_view(".,;:!?)]}").find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
      // Words with a letter or a digit (every byte past ASCII is part of a letter here).
      if (std::any_of(word.begin(), word.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
          }))
        out.emplace_back(word);
      pos = end;
    }
    return out;
  };
  const auto kept = words(scrubbed);
  std::vector<std::string> lost;
  for (const auto& word : words(message))
    if (std::find(kept.begin(), kept.end(), word) == kept.end()) lost.push_back(word);
  return lost;
}

TEST(ScrubMessage, CleanCorpusKeepsItsReadableWords) {
  const nlohmann::json corpus = golden("clean_corpus.json");
  ASSERT_GE(corpus.size(), 100u);
  std::size_t lost_count = 0;
  std::size_t lossy = 0;
  for (const auto& entry : corpus) {
    const std::string message = entry["message"].get<std::string>();
    const std::string scrubbed = scrub_message(message, {});
    const auto lost = lost_words(message, scrubbed);
    lost_count += lost.size();
    lossy += lost.empty() ? 0 : 1;
    // A few words are lost by design; the corpus names them.
    const auto expected = entry.value("lost", std::vector<std::string>{});
    EXPECT_EQ(lost, expected) << "in " << nlohmann::json(scrubbed);
  }
  std::printf("clean corpus (native): %zu messages, %zu lost words in %zu of them\n", corpus.size(), lost_count,
              lossy);
}

TEST(ScrubMessage, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  EXPECT_EQ(scrub_message("bad \xff byte", {}), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(scrub_message("cut \xE2\x82", {}), "cut \xEF\xBF\xBD\xEF\xBF\xBD");
  // Eight bad bytes in a row are a run of non-ASCII characters like any other.
  EXPECT_EQ(scrub_message("x \xff\xff\xff\xff\xff\xff\xff\xff", {}), "x <text>");
  // A bad word hides the same replacement characters in the message.
  EXPECT_EQ(scrub_message("hi b\xffob", {"b\xffob"}), "hi <private>");
}

TEST(ScrubMessage, ResultIsAlwaysOneShortValidLine) {
  std::string message;
  for (int i = 0; i < 400; ++i) message += "line " + std::to_string(i) + " \xC3\xA9\r\n";
  const std::string scrubbed = scrub_message(message, {});
  EXPECT_TRUE(valid_utf8(scrubbed));
  EXPECT_EQ(chars(scrubbed), kMaxMessage);
  EXPECT_TRUE(scrubbed.ends_with("\u2026"));
  EXPECT_EQ(scrubbed.find('\n'), std::string::npos);
}

TEST(ScrubMessage, AWordTheEngineRefusesIsSkippedAndTheOthersApply) {
  // Far past PCRE2's compiled-size limit.
  const std::string huge(70000, 'x');
  EXPECT_EQ(scrub_message("hi bob and xxx", {huge, "bob"}), "hi <private> and xxx");
}

TEST(ScrubMessage, ManyThreadsShareThePatterns) {
  const std::string message = "user alice at C:\\Users\\alice\\x.txt token=abc 192.168.0.1 \"quoted\"";
  const std::string expected = scrub_message(message, {"alice"});
  std::vector<std::string> results(8);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results)
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) result = scrub_message(message, {"alice"});
      });
  }
  for (const auto& result : results) EXPECT_EQ(result, expected);
  EXPECT_EQ(expected, "user <private> at <path><token> <ip> <text>");
}

}  // namespace
}  // namespace corvanth
