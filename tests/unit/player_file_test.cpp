// player.json: the exact bytes written, the bubble home's rules, and the
// preference commands, hostile input included.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "player/player_commands.h"
#include "player/player_file.h"
#include "recording_shell.h"
#include "settings_scratch_folder.h"

namespace corvanth {
namespace {

using nlohmann::json;
using testing_support::ScratchFolder;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(PlayerJson, GoldenBytes) {
  struct Case {
    const char* read;
    const char* written;
  } cases[] = {
      {"{}", "{}"},
      {R"({"zeta":1,"alpha":2})", "{\n  \"alpha\": 2,\n  \"zeta\": 1\n}"},
      {R"({"b":1.0,"a":-3,"c":18446744073709551615,"d":2.5e-3})",
       "{\n  \"a\": -3,\n  \"b\": 1.0,\n  \"c\": 18446744073709551615,\n  \"d\": 0.0025\n}"},
      {R"({"list":[],"obj":{},"nest":{"Z":[1,{"y":null,"B":true}]}})",
       "{\n  \"list\": [],\n  \"nest\": {\n    \"Z\": [\n      1,\n      {\n        \"B\": true,\n        \"y\": null\n"
       "      }\n    ]\n  },\n  \"obj\": {}\n}"},
      {"{\"voice\":\"Zo\xc3\xab \xe2\x80\x94 \\u00e9\"}", "{\n  \"voice\": \"Zo\xc3\xab \xe2\x80\x94 \xc3\xa9\"\n}"},
      // Byte order, not a locale's: upper case before lower, "a" before "a0".
      {R"({"a0":1,"a":2,"B":3})", "{\n  \"B\": 3,\n  \"a\": 2,\n  \"a0\": 1\n}"},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    auto path = folder.path() / "deep" / "er" / "player.json";
    ASSERT_EQ(write_player_preferences(path, strict_json::to_json(strict_json::parse(c.read))), std::nullopt) << c.read;
    EXPECT_EQ(file_bytes(path), c.written) << c.read;
    // What is written reads back to the same bytes.
    auto again = read_player_preferences(path);
    ASSERT_TRUE(again) << c.read;
    EXPECT_EQ(player_json_text(*again), c.written) << c.read;
  }
}

TEST(PlayerJson, ReadsOnlyAnObject) {
  for (const char* text : {"[1,2]", "\"x\"", "null", "{", "{\"a\":1} x", "", "\xff"}) {
    ScratchFolder folder;
    put_file(folder.path() / "player.json", text);
    EXPECT_EQ(read_player_preferences(folder.path() / "player.json"), std::nullopt) << text;
  }
  ScratchFolder folder;
  EXPECT_EQ(read_player_preferences(folder.path() / "missing.json"), std::nullopt);
  put_file(folder.path() / "deep.json", std::string(5000, '[') + std::string(5000, ']'));
  EXPECT_EQ(read_player_preferences(folder.path() / "deep.json"), std::nullopt);
  put_file(folder.path() / "deep.json", "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}");
  EXPECT_EQ(read_player_preferences(folder.path() / "deep.json"), std::nullopt);
}

TEST(PlayerJson, BubbleHome) {
  struct Case {
    const char* preferences;
    std::optional<ScreenPair> home;
  } cases[] = {
      {R"({"desktopBubbleHome":{"x":1000000,"y":-1000000}})", ScreenPair{1000000, -1000000}},
      {R"({"desktopBubbleHome":{"x":1000000.4,"y":0}})", std::nullopt},
      {R"({"desktopBubbleHome":{"x":12.5,"y":7}})", ScreenPair{13, 7}},
      {R"({"desktopBubbleHome":{"x":-10.5,"y":10.5}})", ScreenPair{-11, 11}},
      {R"({"desktopBubbleHome":{"x":18446744073709551615,"y":0}})", std::nullopt},
      {R"({"desktopBubbleHome":{"x":"5","y":0}})", std::nullopt},
      {R"({"desktopBubbleHome":{"x":5}})", std::nullopt},
      {R"({"desktopBubbleHome":{"x":5,"y":null}})", std::nullopt},
      {R"({"desktopBubbleHome":{"x":1e400,"y":0}})", std::nullopt},
      {R"({"desktopBubbleHome":[5,6]})", std::nullopt},
      {R"({"desktopBubbleHome":null})", std::nullopt},
      {R"({"other":{"x":1,"y":2}})", std::nullopt},
      {R"([{"desktopBubbleHome":{"x":1,"y":2}}])", std::nullopt},
  };
  for (const Case& c : cases) {
    json value;
    try {
      value = strict_json::to_json(strict_json::parse(c.preferences));
    } catch (const std::exception&) {
      continue;  // a number too large for a double does not parse: no home either way
    }
    EXPECT_EQ(read_bubble_home(value), c.home) << c.preferences;
  }
  EXPECT_EQ(write_bubble_home(json{{"a", 1}}, ScreenPair{3, -4}),
            (json{{"a", 1}, {"desktopBubbleHome", {{"x", 3}, {"y", -4}}}}));
  EXPECT_EQ(write_bubble_home(json{{"desktopBubbleHome", 1}}, std::nullopt), json::object());
  EXPECT_EQ(write_bubble_home(json::array({1}), ScreenPair{3, 4}), json::array({1}));
}

struct PlayerFixture {
  ScratchFolder folder;
  Player player;
  RecordingShell shell;
  PlayerFixture() { load_player(player, folder.path()); }
  std::string bytes() const { return file_bytes(player.path); }
  size_t preference_events() const {
    size_t count = 0;
    for (const Sent& sent : shell.sent()) count += sent.label == "player" && sent.event == "player:preferences";
    return count;
  }
};

TEST(PlayerPreferences, LoadAndAnswer) {
  PlayerFixture none;
  EXPECT_EQ(none.player.bubble_home.get(), std::nullopt);
  EXPECT_EQ(player_preferences(none.player), json::object());

  ScratchFolder folder;
  put_file(folder.path() / "player.json", R"({"desktopBubbleHome":{"x":40,"y":50},"rate":1.5})");
  Player player;
  load_player(player, folder.path());
  EXPECT_EQ(player.bubble_home.get(), (ScreenPair{40, 50}));
  EXPECT_EQ(player_preferences(player), (json{{"desktopBubbleHome", {{"x", 40}, {"y", 50}}}, {"rate", 1.5}}));
}

TEST(PlayerPreferences, SaveKeepsTheNativeHome) {
  PlayerFixture f;
  const json sent = {{"zeta", 1}, {"alpha", "a"}, {"desktopBubbleHome", {{"x", 1}, {"y", 2}}}};
  ASSERT_EQ(save_player_preferences(f.player, f.shell, sent), std::nullopt);
  EXPECT_EQ(f.bytes(), "{\n  \"alpha\": \"a\",\n  \"zeta\": 1\n}");
  f.player.bubble_home.set(ScreenPair{40, 50});
  ASSERT_EQ(save_player_preferences(f.player, f.shell, sent), std::nullopt);
  EXPECT_EQ(f.bytes(), "{\n  \"alpha\": \"a\",\n  \"desktopBubbleHome\": {\n    \"x\": 40,\n    \"y\": 50\n  },\n  \"zeta\": 1\n}");
  EXPECT_EQ(f.preference_events(), 2u);
  ASSERT_EQ(save_player_preferences(f.player, f.shell, json::object()), std::nullopt);
  f.player.bubble_home.set(std::nullopt);
  ASSERT_EQ(save_player_preferences(f.player, f.shell, json::object()), std::nullopt);
  EXPECT_EQ(f.bytes(), "{}");
}

TEST(PlayerPreferences, AMergedSaveKeepsWhatItDoesNotNameAndTellsTheOtherWindows) {
  PlayerFixture f;
  f.player.bubble_home.set(ScreenPair{4, 5});
  ASSERT_EQ(save_player_preferences(f.player, f.shell, json{{"playbackRate", 1.5}, {"theme", "system"}, {"llmActions", {{"summarize", true}, {"explain", true}}}}),
            std::nullopt);
  // The player sets the rate, then the settings window the theme, each
  // sending only its own key: neither undoes the other.
  const size_t before = f.shell.sent().size();
  ASSERT_EQ(save_player_preferences(f.player, f.shell, json{{"playbackRate", 1}}, true, "player"), std::nullopt);
  ASSERT_EQ(save_player_preferences(f.player, f.shell, json{{"theme", "dark"}}, true, "settings"), std::nullopt);
  // A named key is replaced whole, an object too.
  ASSERT_EQ(save_player_preferences(f.player, f.shell, json{{"llmActions", {{"explain", false}}}}, true, "settings"),
            std::nullopt);
  EXPECT_EQ(player_preferences(f.player),
            (json{{"desktopBubbleHome", {{"x", 4}, {"y", 5}}}, {"llmActions", {{"explain", false}}}, {"playbackRate", 1}, {"theme", "dark"}}));

  // Every save tells the player page, and the other windows that show the
  // preferences, but not the window that saved.
  std::vector<std::vector<std::string>> told(3);
  const std::vector<Sent> all = f.shell.sent();
  for (size_t i = before, save = 0; i < all.size(); ++i) {
    const Sent& sent = all[i];
    if (sent.event != "player:preferences") continue;
    if (sent.label == "player" && !told[save].empty()) ++save;
    told[save].push_back(sent.label);
  }
  EXPECT_EQ(told[0], (std::vector<std::string>{"player", "settings", "pill", "note", "card"}));
  EXPECT_EQ(told[1], (std::vector<std::string>{"player", "pill", "note", "card"}));

  // Merged onto a file that is not there: only the given keys.
  std::filesystem::remove(f.player.path);
  f.player.bubble_home.set(std::nullopt);
  ASSERT_EQ(save_player_preferences(f.player, f.shell, json{{"theme", "light"}}, true, "settings"), std::nullopt);
  EXPECT_EQ(f.bytes(), "{\n  \"theme\": \"light\"\n}");
}

TEST(PlayerPreferences, HostileSavesNeverDamageTheFile) {
  PlayerFixture f;
  ASSERT_EQ(save_player_preferences(f.player, f.shell, json{{"keep", true}}), std::nullopt);
  const std::string good = f.bytes();
  // Not objects: refused with the sentence, file untouched, nothing sent.
  for (const json& bad : {json("x"), json::array({1}), json(nullptr), json(3)}) {
    EXPECT_EQ(save_player_preferences(f.player, f.shell, bad), "Preferences must be an object.") << bad;
  }
  // Text that is not UTF-8 cannot be written: the old file stays whole.
  auto failure = save_player_preferences(f.player, f.shell, json{{"bad", std::string("\xff\xfe")}});
  EXPECT_TRUE(failure.has_value());
  EXPECT_EQ(f.bytes(), good);
  EXPECT_EQ(f.preference_events(), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(f.player.path));
  const auto entries = std::distance(std::filesystem::directory_iterator(f.folder.path()), {});
  EXPECT_EQ(entries, 1) << "a failed write left a temporary file";

  // A huge object is written whole and reads back the same.
  json huge = json::object();
  for (int i = 0; i < 20000; ++i) huge["k" + std::to_string(i)] = std::string(200, 'v');
  ASSERT_EQ(save_player_preferences(f.player, f.shell, huge), std::nullopt);
  EXPECT_EQ(player_preferences(f.player), huge);

  // A folder that cannot be made: the system's text, no event.
  put_file(f.folder.path() / "file", "x");
  Player blocked;
  blocked.path = f.folder.path() / "file" / "player.json";
  const size_t before = f.preference_events();
  EXPECT_TRUE(save_player_preferences(blocked, f.shell, json::object()).has_value());
  EXPECT_EQ(f.preference_events(), before);
}

TEST(PlayerPreferences, AFileThatIsNotUtf8IsRefusedAndTheNextSaveMends) {
  // Bytes that are not UTF-8 inside a string or a key: the JSON is otherwise
  // valid, and a read that took it would make every later save fail.
  for (std::string text : {std::string("{\"voice\":\"Zo\xeb\",\"desktopBubbleHome\":{\"x\":4,\"y\":5}}"),
                           std::string("{\"\xc3\":1,\"desktopBubbleHome\":{\"x\":4,\"y\":5}}"),
                           std::string("{\"cut\":\"\xe2\x80\",\"desktopBubbleHome\":{\"x\":4,\"y\":5}}")}) {
    PlayerFixture f;
    put_file(f.player.path, text);
    load_player(f.player, f.folder.path());
    EXPECT_EQ(f.player.bubble_home.get(), std::nullopt);
    EXPECT_EQ(player_preferences(f.player), json::object());
    ASSERT_EQ(save_player_preferences(f.player, f.shell, json{{"rate", 1.5}}), std::nullopt);
    EXPECT_EQ(f.bytes(), "{\n  \"rate\": 1.5\n}");
  }
}

// A player.json that cannot be read gives the player's defaults, but its
// bytes are kept beside it before anything is written over them, and told.
TEST(PlayerPreferences, AFileThatCannotBeReadIsKeptAsideBeforeAnySave) {
  using namespace std::chrono;
  const std::vector<std::pair<std::string, std::string>> files = {
      {R"({"voice":"ava","customActions":[{"name":"Shorter"}],)", "EOF while parsing an object at line 1 column 53"},
      {"{\"voice\":\"Zo\xeb\"}", "it is not UTF-8 text"},
      {"[1,2]", "it holds no JSON object"},
      {"\xEF\xBB\xBF{\"voice\":\"ava\"}", "expected value at line 1 column 1"},  // a byte-order mark is no JSON
  };
  for (const auto& [original, why] : files) {
    SCOPED_TRACE(why);
    PlayerFixture f;
    std::vector<std::string> told;
    f.player.tell = [&told](const std::string& line) { told.push_back(line); };
    put_file(f.player.path, original);
    load_player(f.player, f.folder.path(), sys_days{year(2026) / 5 / 20});
    EXPECT_TRUE(told.empty()) << "told once the settings window is there";
    tell_player_file_problem(f.player);
    const auto copy = f.folder.path() / "player.json.unreadable-2026-05-20";
    EXPECT_EQ(file_bytes(copy), original);
    const std::string text = "Corvanth couldn't read player.json, so it kept it as player.json.unreadable-2026-05-20 "
                             "and uses the player's default preferences: " + why;
    EXPECT_EQ(player_file_problem(f.player), text);
    EXPECT_EQ(told, std::vector<std::string>{text});
    EXPECT_EQ(player_preferences(f.player), json::object());

    ASSERT_EQ(save_player_preferences(f.player, f.shell, json{{"rate", 1.5}}), std::nullopt);
    EXPECT_EQ(f.bytes(), "{\n  \"rate\": 1.5\n}");
    EXPECT_EQ(file_bytes(copy), original) << "the copy is never written over";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.folder.path()), {}), 2);
    EXPECT_EQ(told.size(), 1u) << "the same file is told once";
  }
}

TEST(PlayerPreferences, RacingReadsNeverSeeAnEmptyFile) {
  // A page reads, changes one key and saves the whole object back: a read
  // that met a write half done would answer {} and the save would wipe the rest.
  PlayerFixture f;
  json full = json::object();
  for (int i = 0; i < 2000; ++i) full["k" + std::to_string(i)] = i;
  ASSERT_EQ(save_player_preferences(f.player, f.shell, full), std::nullopt);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) save_player_preferences(f.player, f.shell, full);
    stop = true;
  });
  int reads = 0;
  while (!stop || reads == 0) {
    EXPECT_EQ(player_preferences(f.player).size(), full.size());
    ++reads;
  }
  writer.join();
}

}  // namespace
}  // namespace corvanth
