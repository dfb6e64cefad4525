// The settings record: its two readers (settings.json and the page's
// argument), their messages, and the compact and pretty writers.
#include "settings/settings.h"

#include <gtest/gtest.h>

namespace corvanth {
namespace {

// What a reader made of a text: the record's compact form, or the message.
std::string from_file(std::string_view text) {
  // The reader returns a variant: a record or a message. Folding both into one string lets a table
  // hold either outcome, and a case that should have been refused shows the record it produced
  // instead.
  auto read = settings_from_text(text);
  if (auto* settings = std::get_if<Settings>(&read)) return write_settings_compact(*settings);
  return std::get<std::string>(read);
}

// The text is parsed before the reader sees it, and `nlohmann::json::parse` throws on malformed
// text, so only well-formed JSON belongs here. Positions are gone by then, which is why these
// messages carry no line or column.
std::string from_arg(std::string_view text) {
  auto read = settings_from_json(nlohmann::json::parse(text));
  if (auto* settings = std::get_if<Settings>(&read)) return write_settings_compact(*settings);
  return std::get<std::string>(read);
}

// Starts from the defaults, so a case names just the fields its text changes. The parameter is a
// plain function pointer, so the lambdas passed in cannot capture anything.
std::string compact_with(void (*change)(Settings&)) {
  Settings settings;
  change(settings);
  return write_settings_compact(settings);
}

// Expected records built from this follow the defaults of `Settings` when they change;
// CompactDefaults is the test that ties them to literal text.
const std::string kDefaults = write_settings_compact(Settings{});

TEST(SettingsWriters, CompactDefaults) {
  EXPECT_EQ(kDefaults,
            R"({"mode":"iconOnSelection","minChars":2,"delayMs":300,"hideAfterMs":3000,"suggestOffAfter":3,)"
            R"("excludedApps":[],"paused":false,"askFrontTicked":false,)"
            R"("shortcuts":{"read":"Ctrl+Alt+S","ask":"Ctrl+Alt+A","grab":"Ctrl+Alt+G","keptAfterWarning":[]}})");
  // The second member becomes `firstLaunch`, and the record is embedded exactly as the compact
  // writer gives it.
  EXPECT_EQ(loaded_settings_json({Settings{}, true}), R"({"settings":)" + kDefaults + R"(,"firstLaunch":true})");
}

// Pins the layout as well as the values: two spaces a level, an empty list kept on one line, and
// no newline after the last brace.
TEST(SettingsWriters, PrettyFileByteForByte) {
  EXPECT_EQ(write_settings_pretty(Settings{}),
            "{\n"
            "  \"mode\": \"iconOnSelection\",\n"
            "  \"minChars\": 2,\n"
            "  \"delayMs\": 300,\n"
            "  \"hideAfterMs\": 3000,\n"
            "  \"suggestOffAfter\": 3,\n"
            "  \"excludedApps\": [],\n"
            "  \"paused\": false,\n"
            "  \"askFrontTicked\": false,\n"
            "  \"shortcuts\": {\n"
            "    \"read\": \"Ctrl+Alt+S\",\n"
            "    \"ask\": \"Ctrl+Alt+A\",\n"
            "    \"grab\": \"Ctrl+Alt+G\",\n"
            "    \"keptAfterWarning\": []\n"
            "  }\n"
            "}");

  // Moves each top-level field off its default, so a writer or reader that dropped one would show
  // up in the round trip below.
  Settings custom;
  custom.mode = Mode::HotkeyOnly;
  custom.min_chars = 0;
  // The largest 64-bit value. A detour through a double would round it up to 18446744073709551616,
  // and a signed type would turn it negative.
  custom.delay_ms = 18446744073709551615u;
  custom.hide_after_ms = 0;
  custom.suggest_off_after = 4294967295u;
  custom.excluded_apps = {"winword", "caf\u00e9", "say \"hi\"\\\t\x01"};
  custom.paused = true;
  custom.ask_front_ticked = true;
  // The missing ask shortcut falls back to its default, Ctrl+Alt+A, as the expected text shows.
  // The last argument ends up in `keptAfterWarning`.
  custom.shortcuts = normalize_shortcuts("Ctrl+Alt+Q", std::nullopt, "Alt+Shift+F7", {"Ctrl+Alt+Q"});
  const std::string pretty = write_settings_pretty(custom);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"mode\": \"hotkeyOnly\",\n"
            "  \"minChars\": 0,\n"
            "  \"delayMs\": 18446744073709551615,\n"
            "  \"hideAfterMs\": 0,\n"
            "  \"suggestOffAfter\": 4294967295,\n"
            "  \"excludedApps\": [\n"
            "    \"caf\u00e9\",\n"
            "    \"say \\\"hi\\\"\\\\\\t\\u0001\",\n"
            "    \"winword\"\n"
            "  ],\n"
            "  \"paused\": true,\n"
            "  \"askFrontTicked\": true,\n"
            "  \"shortcuts\": {\n"
            "    \"read\": \"Ctrl+Alt+Q\",\n"
            "    \"ask\": \"Ctrl+Alt+A\",\n"
            "    \"grab\": \"Alt+Shift+F7\",\n"
            "    \"keptAfterWarning\": [\n"
            "      \"Ctrl+Alt+Q\"\n"
            "    ]\n"
            "  }\n"
            "}");
  // What is written reads back as the same record, from the file and from a page.
  EXPECT_EQ(settings_from_text(pretty), (std::variant<Settings, std::string>(custom)));
  // This road runs through `nlohmann::json`, which keeps 18446744073709551615 as an unsigned
  // integer, so the extreme delay survives here too.
  EXPECT_EQ(from_arg(write_settings_compact(custom)), write_settings_compact(custom));
}

// Texts both readers take, and the record they make of them.
TEST(SettingsReaders, Records) {
  // Missing fields take their defaults, in an object or an array. An unknown key may even repeat,
  // as `theme` does, whereas a known key given twice is refused by the file reader. In the last
  // row a null read takes Ctrl+Alt+S, the ask given clashes with it, and the result is the plain
  // defaults.
  const std::pair<const char*, std::string> cases[] = {
      {"{}", kDefaults},
      {"[]", kDefaults},
      {"{}\n\t \r\n", kDefaults},  // only blanks may follow
      {R"({"theme":{"deep":[null,{"x":1}]},"paused":true,"theme":"dark"})",  // unknown keys are skipped
       compact_with([](Settings& s) { s.paused = true; })},
      {R"(["hotkeyOnly", 5])", compact_with([](Settings& s) {
         // An array is read by position, in the order the writer emits the fields: the first
         // element is the mode, the second the minimum of characters, and the rest stay at their
         // defaults.
         s.mode = Mode::HotkeyOnly;
         s.min_chars = 5;
       })},
      {R"({"mode":{"hotkeyOnly":null}})", compact_with([](Settings& s) { s.mode = Mode::HotkeyOnly; })},
      {R"({"hideAfterMs":0,"suggestOffAfter":0})", compact_with([](Settings& s) {
         // Zero is a value in its own right and must not be mistaken for a missing field, which
         // would bring back 3000 and 3.
         s.hide_after_ms = 0;
         s.suggest_off_after = 0;
       })},
      {R"({"delayMs":18446744073709551615,"suggestOffAfter":4294967295})", compact_with([](Settings& s) {
         // The top of each range, 64 bits and 32 bits. One more in either field is refused, as the
         // Messages cases show.
         s.delay_ms = 18446744073709551615u;
         s.suggest_off_after = 4294967295u;
       })},
      {R"({"excludedApps":["word","Word","word"]})",  // kept as written, repeats collapse
       compact_with([](Settings& s) { s.excluded_apps = {"Word", "word"}; })},
      {R"({"shortcuts":{"read":null,"ask":"Ctrl+Alt+S"}})", kDefaults},  // mended, not refused
  };
  // Each text goes through both readers against one expected record, so a change made to just one
  // of them fails here.
  for (const auto& [text, record] : cases) {
    EXPECT_EQ(from_file(text), record) << text;
    EXPECT_EQ(from_arg(text), record) << text;
  }
}

// Texts both readers refuse with the same message; the file reader adds the place.
TEST(SettingsReaders, Messages) {
  // `place` is where the refused value ends, counted from 1. In {"delayMs":300.0} the key fills
  // columns 2 to 10, the colon is 11 and the number runs from 12 to 16, so the place is column 16.
  // For an array with too many elements it is the closing bracket.
  struct Case {
    const char* text;
    const char* message;
    const char* place;
  };
  // A number's spelling matters: 300.0 and 3e2 are floating point and refused though their value
  // is whole. One past the 32-bit range is still an integer with a bad value, but one past the
  // 64-bit range no longer fits an integer and is reported as floating point. The ten-element
  // array has one more than the record's nine fields.
  const Case cases[] = {
      {R"({"delayMs":300.0})", "invalid type: floating point `300.0`, expected u64", "line 1 column 16"},
      {R"({"delayMs":300.5})", "invalid type: floating point `300.5`, expected u64", "line 1 column 16"},
      {R"({"delayMs":3e2})", "invalid type: floating point `300.0`, expected u64", "line 1 column 14"},
      {R"({"delayMs":-1})", "invalid value: integer `-1`, expected u64", "line 1 column 13"},
      {R"({"minChars":-2})", "invalid value: integer `-2`, expected usize", "line 1 column 14"},
      {R"({"delayMs":null})", "invalid type: null, expected u64", "line 1 column 15"},
      {R"({"suggestOffAfter":4294967296})", "invalid value: integer `4294967296`, expected u32", "line 1 column 29"},
      {R"({"hideAfterMs":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64", "line 1 column 35"},
      {R"({"mode":"HotkeyOnly"})", "unknown variant `HotkeyOnly`, expected `iconOnSelection` or `hotkeyOnly`",
       "line 1 column 20"},
      {R"({"mode":5})", "invalid type: integer `5`, expected string or map", "line 1 column 9"},
      {R"({"mode":{"hotkeyOnly":1}})", "invalid type: integer `1`, expected unit variant", "line 1 column 23"},
      {R"({"paused":"yes"})", R"(invalid type: string "yes", expected a boolean)", "line 1 column 15"},
      {R"({"excludedApps":"word"})", R"(invalid type: string "word", expected a sequence)", "line 1 column 22"},
      {R"({"shortcuts":true})", "invalid type: boolean `true`, expected struct Saved", "line 1 column 17"},
      {R"("x")", R"(invalid type: string "x", expected struct Settings)", "line 1 column 3"},
      {R"(["iconOnSelection",2,300,3000,3,[],false,false,{},1])",
       "invalid length 10, expected fewer elements in array", "line 1 column 52"},
      {"{\n  \"paused\": false,\n  \"delayMs\": true\n}", "invalid type: boolean `true`, expected u64",
       "line 3 column 17"},
  };
  for (const Case& c : cases) {
    // The place is appended to the shared message, so the wording is written once for both
    // readers.
    EXPECT_EQ(from_file(c.text), std::string(c.message) + " at " + c.place) << c.text;
    EXPECT_EQ(from_arg(c.text), c.message) << c.text;
  }
}

// What only text can hold: the file reader's own refusals.
TEST(SettingsReaders, FileOnlyMessages) {
  // These stay out of `from_arg` because its parse step would change the question: it throws on
  // broken syntax and leaves a single value for a repeated key. The duplicate is reported at the
  // end of the second key, column 22, before its value is read.
  const std::pair<const char*, const char*> cases[] = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},         // a byte-order mark is no blank
      {"{}\xEF\xBB\xBF", "trailing characters at line 1 column 3"},  // nor after the record
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"delayMs":1,"delayMs":2})", "duplicate field `delayMs` at line 1 column 22"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(from_file(text), message) << text;
}

// Both readers hold the record to the limits of a save: 1,000 programs
// (counted once repeats collapse), each at most 255 bytes.
TEST(SettingsReaders, HoldExcludedAppsToTheLimitsOfASave) {
  // Makes `count` distinct names and then `repeated` more copies of the first. For example, (2, 1)
  // gives program0, program1, program0, which is two programs once repeats collapse.
  const auto with_apps = [](std::size_t count, std::size_t repeated = 0) {
    std::string text = "{\"excludedApps\":[";
    for (std::size_t i = 0; i < count + repeated; ++i)
      text += (i ? ",\"program" : "\"program") + std::to_string(i < count ? i : 0) + "\"";
    return text + "]}";
  };
  // Exactly at the limit. The next line passes 1005 entries with 1000 distinct names, which a
  // count taken while reading the raw list would refuse.
  EXPECT_TRUE(std::holds_alternative<Settings>(settings_from_text(with_apps(1000))));
  EXPECT_TRUE(std::holds_alternative<Settings>(settings_from_text(with_apps(1000, 5)))) << "repeats collapse first";
  const std::string many = with_apps(1001);
  EXPECT_EQ(from_arg(many), "invalid length 1001, expected at most 1000 programs");
  // The list is judged once it is complete, so the place is its closing bracket. The text ends in
  // "]}", which puts that bracket at column size - 1.
  EXPECT_EQ(from_file(many),
            "invalid length 1001, expected at most 1000 programs at line 1 column " + std::to_string(many.size() - 1));
  // 255 one-byte letters is the longest name accepted; the next case adds one letter more.
  EXPECT_EQ(from_file(R"({"excludedApps":[")" + std::string(255, 'x') + R"("]})"),
            compact_with([](Settings& s) { s.excluded_apps = {std::string(255, 'x')}; }));
  const std::string long_name = R"({"excludedApps":["a",")" + std::string(256, 'x') + R"("]})";
  EXPECT_EQ(from_arg(long_name), "invalid length 256, expected a program name of at most 255 bytes");
  // A name that is too long is refused on its own, without waiting for the end of the list. The
  // text ends with a quote, a bracket and a brace, so the name's closing quote is at column size -
  // 2.
  EXPECT_EQ(from_file(long_name), "invalid length 256, expected a program name of at most 255 bytes at line 1 column " +
                                      std::to_string(long_name.size() - 2));
  // The dispatcher's check must apply the same limit, or a list could pass it and then be refused
  // by the reader.
  EXPECT_EQ(check_settings_arg(strict_json::parse(many)), "invalid length 1001, expected at most 1000 programs");
}

// Requires a refusal without fixing its wording. Beyond broken structure, the texts cover a raw
// control byte inside a string, half a surrogate pair, a leading zero, a plus sign, a number too
// large for a double and an unknown escape.
TEST(SettingsReaders, SyntaxErrorsFail) {
  for (const char* text : {"{", "{\"paused\":}", "{\"paused\" true}", "{paused:true}", "[1,]", "{\"a\":1,}",
                           "{\"excludedApps\":[\"a\x01\"]}", "{\"excludedApps\":[\"\\ud800\"]}", "{\"minChars\":02}",
                           "{\"minChars\":+2}", "{\"minChars\":1e999}", "nul", "{\"excludedApps\":[\"\\x\"]}"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(settings_from_text(text))) << text;
  }
  // Deep nesting is refused rather than followed.
  std::string deep = "{\"theme\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The text is well formed and the nesting sits under an unknown key, so skipped values need the
  // depth limit too. Without one, a recursive reader could run out of stack on 100,000 levels.
  EXPECT_TRUE(std::holds_alternative<std::string>(settings_from_text(deep)));
}

TEST(SettingsReaders, EscapesAndSurrogatePairs) {
  auto read = settings_from_text(R"({"excludedApps":["\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t"]})");
  // Stops the test here on a refusal, since `std::get` on the next line would throw if the variant
  // held a message.
  ASSERT_TRUE(std::holds_alternative<Settings>(read));
  EXPECT_EQ(*std::get<Settings>(read).excluded_apps.begin(), "\u00e9\U0001F600\"\\/\b\f\n\r\t");
}

// The check answers the other way round from a reader: no value means the argument is accepted,
// and a string is the refusal, worded as the reader words it and without a place.
TEST(SettingsArgument, DispatcherCheckUsesTheSameReader) {
  EXPECT_EQ(check_settings_arg(strict_json::parse(R"({"paused":true})")), std::nullopt);
  EXPECT_EQ(check_settings_arg(strict_json::parse(R"({"paused":1})")),
            "invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace corvanth
