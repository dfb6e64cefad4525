// The words a report hides: environment names, the host-name file, and the
// recent shows of the player window with their lock.
#include "errors/private_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

namespace corvanth {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The environment of one test; private_words takes a plain function.
std::map<std::string, std::string> environment;
std::optional<std::string> fake_environment(const char* name) {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

class PrivateWords : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.clear();
    folder_ = fs::temp_directory_path() /
              ("corvanth-words-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path hostname(std::string_view bytes) {
    const fs::path file = folder_ / "hostname";
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  PrivateWordSources sources(fs::path hostname_file = {}) {
    return {fake_environment, hostname_file.empty() ? folder_ / "missing" : hostname_file, &recent_};
  }

  fs::path folder_;
  RecentPrivateWords recent_;
};

TEST_F(PrivateWords, EnvironmentNamesInOrder) {
  environment = {{"HOME", "/home/bob"},        {"USERPROFILE", "C:\\Users\\Bob Smith"},
                 {"HOSTNAME", "bob-laptop\n"}, {"COMPUTERNAME", "DESKTOP-7H2K9QX"},
                 {"USER", "bob"},              {"USERNAME", "  Bob Smith \t"},
                 {"LOGNAME", "ignored"}};
  EXPECT_EQ(private_words(sources(hostname("  bob-laptop.local\n"))),
            (Words{"Bob Smith", "bob", "DESKTOP-7H2K9QX", "bob-laptop", "Bob Smith", "bob", "bob-laptop.local"}));
}

TEST_F(PrivateWords, WhatGivesNoWord) {
  // Only USERNAME, COMPUTERNAME and the profile folder; no host-name file.
  environment = {{"USERNAME", "ann"}, {"COMPUTERNAME", "ANN-PC"}, {"USERPROFILE", "C:\\Users\\ann"}};
  EXPECT_EQ(private_words(sources()), (Words{"ann", "ANN-PC", "ann"}));

  environment = {{"USERPROFILE", "C:\\Users\\ann\\"},   // ends in a backslash
                 {"HOME", "  "},                        // blank
                 {"USER", "\xff\xfe"},                  // not UTF-8
                 {"HOSTNAME", ""},
                 {"USERNAME", "\u3000"}};
  EXPECT_EQ(private_words(sources(hostname("\xff host"))), Words{});
  EXPECT_EQ(private_words(sources(hostname(std::string(5000, 'h')))), Words{}) << "a host-name file over 4 KiB";
  environment = {{"HOME", "ann"}};  // no slash at all: the whole value
  EXPECT_EQ(private_words(sources(hostname(" \n"))), Words{"ann"});
}

TEST_F(PrivateWords, RecentShowsNewestFirstAndOnlyTheLastThree) {
  recent_.remember("text 1", "app one", "title 1");
  recent_.remember("text 2", "app two", "title 2");
  recent_.remember("text 3", "app three", "");  // an empty title still makes an entry
  recent_.remember("text 4", "app four", "title 4");
  EXPECT_EQ(private_words(sources()),
            (Words{"title 4", "app four", "text 4", "", "app three", "text 3", "title 2", "app two", "text 2"}));
}

TEST_F(PrivateWords, ShortProgramNamesAndLongTextsAreLeftOut) {
  // Characters, not bytes: "é" is one character of two bytes.
  const std::string text_500(500, 'x');
  std::string wide_500;
  for (int i = 0; i < 500; ++i) wide_500 += "\u00e9";
  recent_.remember(text_500 + "y", "Word", "t1");   // 501 characters, a 4-letter name
  recent_.remember(wide_500, "W\u00f6rds", "t2");   // 500 characters, a 5-letter name
  recent_.remember(text_500, "W\u00f6rd", "t3");    // 4 letters in 5 bytes
  EXPECT_EQ(private_words(sources()), (Words{"t3", text_500, "t2", "W\u00f6rds", wide_500, "t1"}));
}

TEST_F(PrivateWords, AnotherThreadHoldingTheListGivesNoRecentTextsAndNoWait) {
  recent_.remember("shown", "program", "title");
  std::promise<void> held;
  std::promise<void> release;
  std::jthread holder([&] {
    RecentPrivateWords::Hold hold(recent_);
    held.set_value();
    release.get_future().wait_for(std::chrono::seconds(30));
  });
  held.get_future().wait();
  auto words = std::async(std::launch::async, [&] { return private_words(sources()); });
  ASSERT_EQ(words.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "private_words waited";
  release.set_value();
  EXPECT_EQ(words.get(), Words{});
}

TEST_F(PrivateWords, TheThreadHoldingTheListDoesNotWaitOnItself) {
  recent_.remember("shown", "program", "title");
  {
    RecentPrivateWords::Hold hold(recent_);  // as a crash in the middle of a show would find it
    EXPECT_EQ(private_words(sources()), Words{});
  }
  EXPECT_EQ(private_words(sources()), (Words{"title", "program", "shown"}));
}

TEST(ProcessWidePrivateWords, ShowsAreHiddenByLaterReports) {
  remember_private_words("the shown text", "Notepad", "Letter to Tom");
  const Words words = private_words();
  // Shows other tests made in this process come after it: the newest first.
  const Words shown{"Letter to Tom", "Notepad", "the shown text"};
  EXPECT_NE(std::search(words.begin(), words.end(), shown.begin(), shown.end()), words.end()) << testing::PrintToString(words);
}

}  // namespace
}  // namespace corvanth
