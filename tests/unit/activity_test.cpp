/*
 * Checks how a program's own name becomes the name a person reads, and how one activity entry is
 * written as JSON. Each table pairs an input with its expected result: familiar_app_name hands
 * back unchanged a name it has no row for, while shown_app_name capitalises the words of such a
 * name. app_names applies the lookup along a list, and activity_entry_json puts the looked-up name
 * in the entry's app field. The tests share no state, so their order doesn't matter.
 */
#include "activity/activity.h"

#include <gtest/gtest.h>

namespace corvanth {
namespace {

// Letter case is ignored, but the whole string has to match: "winword.exe" and " winword" come
// back as they went in.
TEST(FamiliarAppName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"winword", "Word"},       {"WINWORD", "Word"},          {"WinWord", "Word"},
      {"winword.exe", "winword.exe"}, {" winword", " winword"}, {"olk", "Outlook"},
      {"soffice.bin", "LibreOffice"}, {"whatsapp.root", "WhatsApp"}, {"ms-teams", "Teams"},
      {"code", "VS Code"},       {"Gimp", "Gimp"},             {"", ""},
      {"acrord32", "Acrobat Reader"}, {"ZOOM", "Zoom"},        {"Ωmega", "Ωmega"},
  };
  for (const auto& [program, familiar] : cases) EXPECT_EQ(familiar_app_name(program), familiar) << program;
}

TEST(FamiliarAppName, AllTwentySevenRows) {
  const char* programs[] = {"winword", "outlook", "olk",     "excel",    "powerpnt", "onenote",     "ms-teams",
                            "teams",   "msedge",  "chrome",  "brave",    "firefox",  "code",        "notepad",
                            "explorer", "acrobat", "acrord32", "soffice", "soffice.bin", "swriter", "slack",
                            "discord", "notion",  "telegram", "whatsapp", "whatsapp.root", "zoom"};
  // A name without a row comes back unchanged, so inequality alone proves that the row exists.
  for (const char* program : programs) EXPECT_NE(familiar_app_name(program), program) << program;
}

TEST(FamiliarAppName, DistributionNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"firefox-esr", "Firefox"},   {"Firefox-ESR", "Firefox"},     {"chromium", "Chromium"},
      {"chromium-browser", "Chromium"}, {"google-chrome-stable", "Chrome"}, {"code-oss", "VS Code"},
      {"soffice.bin", "LibreOffice"}, {"oosplash", "LibreOffice"}, {"thunderbird-esr", "Thunderbird"},
      {"firefox-esr2", "firefox-esr2"}, {"esr", "esr"},
  };
  for (const auto& [program, familiar] : cases) EXPECT_EQ(familiar_app_name(program), familiar) << program;
}

// A space starts a new word and a hyphen doesn't, hence "Xfce4-terminal". The non-ASCII "ωmega"
// stays as it is.
TEST(ShownAppName, FamiliarOrEachWordCapitalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"mousepad", "Mousepad"},    {"xfce4-terminal", "Xfce4-terminal"}, {"my editor", "My Editor"},
      {" gimp", " Gimp"},          {"winword", "Word"},                  {"firefox-esr", "Firefox"},
      {"Gimp", "Gimp"},            {"ωmega", "ωmega"},                   {"", ""},
      {"4gl tool", "4gl Tool"},
  };
  for (const auto& [program, shown] : cases) EXPECT_EQ(shown_app_name(program), shown) << program;
}

TEST(AppNames, KeepsOrderAndLength) {
  EXPECT_TRUE(app_names({}).empty());
  EXPECT_EQ(app_names({"excel", "unknownapp", "EXCEL"}), (std::vector<std::string>{"Excel", "unknownapp", "Excel"}));
}

TEST(ActivityEntry, KeysInOrderAndTheProgramItselfIsNeverNamed) {
  EXPECT_EQ(activity_entry_json(true, "winword", "Shown."), R"({"shown":true,"app":"Word","message":"Shown."})");
  EXPECT_EQ(activity_entry_json(false, "", "Paused."), R"({"shown":false,"app":"","message":"Paused."})");
  // The name is found in any of these letter cases and in the middle of a longer one.
  for (const char* self : {"corvanth", "Corvanth", "my-CORVANTH-build"})
    EXPECT_EQ(activity_entry_json(false, self, "x"), R"({"shown":false,"app":"","message":"x"})") << self;
  EXPECT_EQ(activity_entry_json(false, "gimp", "say \"hi\""), R"({"shown":false,"app":"Gimp","message":"say \"hi\""})");
}

}  // namespace
}  // namespace corvanth
