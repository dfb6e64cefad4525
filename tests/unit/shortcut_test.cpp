// The shortcut model: texts, keys, presses, normalisation and the JSON forms.
#include "shortcuts/shortcut.h"

#include <gtest/gtest.h>

#include "shortcuts/shortcut_json.h"

namespace corvanth {
namespace {

namespace sj = strict_json;

Shortcut sc(std::string_view text) {
  auto parsed = parse_shortcut(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Shortcut{});
}

TEST(ParseShortcut, TextsAndTheirCanonicalForm) {
  // text, canonical text ("" for absent)
  const std::pair<const char*, const char*> cases[] = {
      {"Ctrl+Alt+S", "Ctrl+Alt+S"},
      {"ctrl+ALT+s", "Ctrl+Alt+S"},
      {" Shift + Ctrl + f5 ", "Ctrl+Shift+F5"},
      {"\u00a0Alt\u3000+\t7\n", "Alt+7"},  // Unicode blanks are trimmed too
      {"Alt+Shift+Ctrl+z", "Ctrl+Alt+Shift+Z"},
      {"Ctrl+Alt+F", "Ctrl+Alt+F"},  // a lone F is the letter
      {"Ctrl+Alt+f", "Ctrl+Alt+F"},
      {"Ctrl+Alt+F007", "Ctrl+Alt+F7"},
      {"Ctrl+Alt+f+24", ""},  // the plus splits first
      {"Ctrl+Alt+F24", "Ctrl+Alt+F24"},
      {"Ctrl+Alt+F1", "Ctrl+Alt+F1"},
      {"S", "S"},  // the model takes it; the rules refuse it
      {"Ctrl+Alt+F0", ""},
      {"Ctrl+Alt+F25", ""},
      {"Ctrl+Alt+F256", ""},
      {"Ctrl+Alt+FF", ""},
      {"Ctrl+Alt+SS", ""},
      {"Ctrl+Ctrl+S", ""},
      {"Ctrl++S", ""},
      {"+S", ""},
      {"Ctrl+Alt+", ""},
      {"Control+S", ""},
      {"Win+Alt+S", ""},
      {"Ctrl+Alt+\u00e9", ""},
      {"", ""},
      {"Ctrl+Alt+F-1", ""},
  };
  for (const auto& [text, canonical] : cases) {
    auto parsed = parse_shortcut(text);
    if (*canonical == '\0') {
      EXPECT_FALSE(parsed.has_value()) << "'" << text << "' gave " << format_shortcut(*parsed);
    } else {
      ASSERT_TRUE(parsed.has_value()) << "'" << text << "'";
      EXPECT_EQ(format_shortcut(*parsed), canonical) << "'" << text << "'";
      EXPECT_EQ(parse_shortcut(canonical), parsed) << "the canonical text reads back the same";
    }
  }
}

TEST(ParseKey, Variants) {
  EXPECT_EQ(parse_key("q"), Key::letter(U'Q'));
  EXPECT_EQ(parse_key("0"), Key::digit(0));
  EXPECT_EQ(parse_key("F+3"), Key::function(3));  // a sign before the number is allowed
  EXPECT_EQ(parse_key("f12"), Key::function(12));
  for (const char* absent : {"", " ", "F", "Fx", "F+", "F++3", "FA", "12", "G1", "-", "\u00c4"})
    EXPECT_EQ(parse_key(absent).has_value(), std::string_view(absent) == "F") << absent;
}

TEST(ShortcutKeyNames, ModifiersInOrderThenTheKey) {
  EXPECT_EQ(shortcut_key_names(sc("shift+alt+ctrl+9")), (std::vector<std::string>{"Ctrl", "Alt", "Shift", "9"}));
  EXPECT_EQ(shortcut_key_names(sc("F12")), (std::vector<std::string>{"F12"}));
}

TEST(ToHotkey, ModifiersAndW3cCodeNames) {
  const std::tuple<const char*, unsigned, const char*> cases[] = {
      {"Ctrl+Alt+S", Hotkey::kControl | Hotkey::kAlt, "KeyS"},
      {"Shift+F10", Hotkey::kShift, "F10"},
      {"Ctrl+Alt+5", Hotkey::kControl | Hotkey::kAlt, "Digit5"},
      {"Ctrl+Alt+Shift+F24", Hotkey::kControl | Hotkey::kAlt | Hotkey::kShift, "F24"},
  };
  for (const auto& [text, modifiers, code] : cases) EXPECT_EQ(to_hotkey(sc(text)), (Hotkey{modifiers, code})) << text;
}

TEST(ShortcutFromPressed, KeyCodeDecidesThenThePhysicalPlace) {
  struct Case {
    std::uint32_t key_code;
    const char* code;
    const char* expected;  // "" for absent
  };
  const Case cases[] = {
      {65, "KeyQ", "Ctrl+Alt+A"},  // the layout's key wins over the place
      {0, "KeyQ", "Ctrl+Alt+Q"},
      {90, "", "Ctrl+Alt+Z"},
      {48, "Digit9", "Ctrl+Alt+0"},
      {57, "", "Ctrl+Alt+9"},
      {112, "", "Ctrl+Alt+F1"},
      {123, "Numpad0", "Ctrl+Alt+F12"},
      {135, "", "Ctrl+Alt+F24"},
      {0, "Digit7", "Ctrl+Alt+7"},
      {0, "F13", "Ctrl+Alt+F13"},
      {222, "KeyF", "Ctrl+Alt+F"},
      {96, "Numpad0", ""},
      {0, "Space", ""},
      {189, "Minus", ""},
      {0, "keyQ", ""},  // the prefix is matched with its case
      {0, "Key", ""},
      {64, "", ""},
      {91, "", ""},
      {136, "", ""},
  };
  for (const Case& c : cases) {
    Pressed pressed{c.code, c.key_code, true, true, false, false};
    auto shortcut = shortcut_from_pressed(pressed);
    EXPECT_EQ(shortcut ? format_shortcut(*shortcut) : "", c.expected) << c.key_code << " " << c.code;
  }
  // The flags come through as pressed; meta is not looked at here.
  EXPECT_EQ(shortcut_from_pressed({"KeyS", 83, false, false, true, true}), sc("Shift+S"));
}

struct NormalizeCase {
  const char* name;
  std::optional<std::string> read, ask, grab;
  std::set<std::string> kept;
  const char* expect_read;
  const char* expect_ask;
  const char* expect_grab;
  std::set<std::string> expect_kept;
};

TEST(NormalizeShortcuts, Cascade) {
  const std::nullopt_t unset = std::nullopt;
  const NormalizeCase cases[] = {
      {"nothing set", unset, unset, unset, {}, "Ctrl+Alt+S", "Ctrl+Alt+A", "Ctrl+Alt+G", {}},
      {"valid and distinct", "Ctrl+Shift+F5", "alt+shift+q", "Ctrl+Alt+1", {}, "Ctrl+Shift+F5", "Alt+Shift+Q",
       "Ctrl+Alt+1", {}},
      {"ask repeats read", "Ctrl+Alt+Q", "Ctrl+Alt+Q", unset, {}, "Ctrl+Alt+Q", "Ctrl+Alt+A", "Ctrl+Alt+G", {}},
      {"read takes ask's default", "Ctrl+Alt+A", unset, unset, {}, "Ctrl+Alt+S", "Ctrl+Alt+A", "Ctrl+Alt+G", {}},
      {"read takes grab's default", "Ctrl+Alt+G", unset, unset, {}, "Ctrl+Alt+S", "Ctrl+Alt+A", "Ctrl+Alt+G", {}},
      {"a refused read cascades", "Ctrl+S", "Ctrl+Alt+S", "Ctrl+Alt+Q", {}, "Ctrl+Alt+S", "Ctrl+Alt+A", "Ctrl+Alt+Q",
       {}},
      {"grab repeats ask", "Ctrl+Alt+S", "Ctrl+Alt+Y", "Ctrl+Alt+Y", {}, "Ctrl+Alt+S", "Ctrl+Alt+Y", "Ctrl+Alt+G", {}},
      {"unparsable texts", "Ctrl+Ctrl+S", "Control+A", "", {}, "Ctrl+Alt+S", "Ctrl+Alt+A", "Ctrl+Alt+G", {}},
      {"F12 and a lone key", "Ctrl+Alt+F12", "Q", unset, {}, "Ctrl+Alt+S", "Ctrl+Alt+A", "Ctrl+Alt+G", {}},
      {"kept pruned to the three", "Ctrl+Alt+Q", unset, unset,
       {"Ctrl+Alt+Q", "Ctrl+Alt+Z", "ctrl+alt+q", "Alt+Ctrl+Q"}, "Ctrl+Alt+Q", "Ctrl+Alt+A", "Ctrl+Alt+G",
       {"Ctrl+Alt+Q"}},
      {"kept follows the reset to defaults", "Ctrl+Alt+A", unset, unset, {"Ctrl+Alt+A", "Ctrl+Alt+S"}, "Ctrl+Alt+S",
       "Ctrl+Alt+A", "Ctrl+Alt+G", {"Ctrl+Alt+A", "Ctrl+Alt+S"}},
  };
  for (const NormalizeCase& c : cases) {
    Saved saved = normalize_shortcuts(c.read, c.ask, c.grab, c.kept);
    EXPECT_EQ(format_shortcut(saved.read), c.expect_read) << c.name;
    EXPECT_EQ(format_shortcut(saved.ask), c.expect_ask) << c.name;
    EXPECT_EQ(format_shortcut(saved.grab), c.expect_grab) << c.name;
    EXPECT_EQ(saved.kept_after_warning, c.expect_kept) << c.name;
  }
}

TEST(OtherPurposeWith, FirstOtherInPurposeOrder) {
  Saved saved = default_saved();
  EXPECT_EQ(other_purpose_with(saved, sc("Ctrl+Alt+A"), Purpose::Read), Purpose::Ask);
  EXPECT_EQ(other_purpose_with(saved, sc("Ctrl+Alt+A"), Purpose::Ask), std::nullopt);
  EXPECT_EQ(other_purpose_with(saved, sc("Ctrl+Alt+S"), Purpose::Grab), Purpose::Read);
  EXPECT_EQ(other_purpose_with(saved, sc("Ctrl+Alt+Shift+S"), Purpose::Grab), std::nullopt);
}

TEST(Purposes, NamesPhrasesAndDefaults) {
  EXPECT_EQ(read_purpose("ask"), Purpose::Ask);
  EXPECT_EQ(read_purpose("Ask"), std::nullopt);
  EXPECT_EQ(unknown_purpose("Ask"), "unknown variant `Ask`, expected one of `read`, `ask`, `grab`");
  EXPECT_EQ(purpose_phrase(Purpose::Grab), "to grab text from the screen");
  EXPECT_EQ(purpose_tray_title(Purpose::Read), "Open the player on selected text");
  EXPECT_EQ(format_shortcut(default_shortcut(Purpose::Ask)), "Ctrl+Alt+A");
}

Saved saved_from(std::string_view text) { return read_saved(sj::parse(text)); }

std::string saved_error(std::string_view text) {
  try {
    read_saved(sj::parse(text));
  } catch (const sj::ReadError& error) {
    return error.what();
  }
  return "(read)";
}

TEST(SavedJson, ReadsBothFormsAndNormalises) {
  EXPECT_EQ(saved_from("{}"), default_saved());
  EXPECT_EQ(saved_from("[]"), default_saved());
  EXPECT_EQ(saved_from(R"({"read":null,"ask":null,"grab":null})"), default_saved());
  const Saved custom = saved_from(
      R"({"grab":"alt+shift+g","read":"Ctrl+Alt+Q","theme":[1,{"x":null}],"keptAfterWarning":["Ctrl+Alt+Q","Ctrl+Alt+Q","x"]})");
  EXPECT_EQ(write_saved(custom),
            R"({"read":"Ctrl+Alt+Q","ask":"Ctrl+Alt+A","grab":"Alt+Shift+G","keptAfterWarning":["Ctrl+Alt+Q"]})");
  EXPECT_EQ(saved_from(R"(["Ctrl+Alt+Q", null, "Ctrl+Alt+A", ["Ctrl+Alt+Q"]])"),
            saved_from(R"({"read":"Ctrl+Alt+Q","grab":"Ctrl+Alt+A","keptAfterWarning":["Ctrl+Alt+Q"]})"));
  // A clash is mended, not refused.
  EXPECT_EQ(saved_from(R"({"read":"Ctrl+Alt+G"})"), default_saved());
}

TEST(SavedJson, Messages) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("Ctrl+Alt+S")", R"(invalid type: string "Ctrl+Alt+S", expected struct Saved)"},
      {"7", "invalid type: integer `7`, expected struct Saved"},
      {R"({"read":5})", "invalid type: integer `5`, expected a string"},
      {R"({"keptAfterWarning":null})", "invalid type: null, expected a sequence"},
      {R"({"keptAfterWarning":[true]})", "invalid type: boolean `true`, expected a string"},
      {R"({"ask":"Ctrl+Alt+Q","ask":"Ctrl+Alt+W"})", "duplicate field `ask`"},
      {R"([null,null,null,[],null])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(saved_error(text), message) << text;
}

TEST(SavedJson, PrettyForm) {
  Saved saved = default_saved();
  saved.kept_after_warning = {"Ctrl+Alt+S"};
  EXPECT_EQ(write_saved_pretty(saved),
            "{\n  \"read\": \"Ctrl+Alt+S\",\n  \"ask\": \"Ctrl+Alt+A\",\n  \"grab\": \"Ctrl+Alt+G\",\n"
            "  \"keptAfterWarning\": [\n    \"Ctrl+Alt+S\"\n  ]\n}");
}

TEST(PressedJson, BothFormsDefaultsAndMessages) {
  EXPECT_EQ(pressed_from_json(nlohmann::json::parse(R"({"code":"KeyS","keyCode":83,"ctrl":true,"extra":1})")),
            (std::variant<Pressed, std::string>(Pressed{"KeyS", 83, true, false, false, false})));
  EXPECT_EQ(pressed_from_json(nlohmann::json::parse(R"(["F7",118,false,true,true,true])")),
            (std::variant<Pressed, std::string>(Pressed{"F7", 118, false, true, true, true})));
  EXPECT_EQ(pressed_from_json(nlohmann::json::parse("[]")), (std::variant<Pressed, std::string>(Pressed{})));
  const std::pair<const char*, const char*> cases[] = {
      {R"({"keyCode":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"keyCode":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"keyCode":65.5})", "invalid type: floating point `65.5`, expected u32"},
      {R"({"keyCode":"65"})", R"(invalid type: string "65", expected u32)"},
      {R"({"meta":null})", "invalid type: null, expected a boolean"},
      {R"(["",0,false,false,false,false,false])", "invalid length 7, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct Pressed"},
  };
  for (const auto& [text, message] : cases)
    EXPECT_EQ(pressed_from_json(nlohmann::json::parse(text)), (std::variant<Pressed, std::string>(message))) << text;
  EXPECT_EQ(pressed_from_json(nlohmann::json::parse(R"({"keyCode":4294967295})")),
            (std::variant<Pressed, std::string>(Pressed{"", 4294967295u})));
}

}  // namespace
}  // namespace corvanth
