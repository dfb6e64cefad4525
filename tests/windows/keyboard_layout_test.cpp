// The keyboard-layout service against user32 under Wine, and the scan of the
// shortcut rules over the layouts Wine offers.
//
// Wine lists the layouts named under HKLM's "Keyboard Layouts" key, with
// their languages, but its ToUnicodeEx maps keys through the X keyboard,
// where Ctrl+Alt is not AltGr: on every layout it offers, no key types
// anything with Ctrl and Alt held. The scan's finding of a conflict is
// covered with fake layouts in the unit lane.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "os/keyboard_layout.h"
#include "os/win32/keyboard_layout.h"
#include "scratch_key.h"
#include "shortcuts/rules.h"

namespace {

using corvanth::os::KeyboardLayout;
using corvanth::os::keyboard_layouts;

const wchar_t kLayoutsKey[] = L"System\\CurrentControlSet\\Control\\Keyboard Layouts\\";

// Installs a layout the way the system lists it, for as long as the test runs.
class InstalledLayout {
 public:
  explicit InstalledLayout(const std::wstring& klid) : key_(HKEY_LOCAL_MACHINE, kLayoutsKey + klid) {
    if (key_.get()) key_.set(L"Layout File", REG_SZ, std::wstring(L"KBDGR.DLL") + L'\0');
  }
  bool made() const { return key_.get() != nullptr || key_.preexisting(); }

 private:
  corvanth::wintest::ScratchKey key_;
};

std::vector<std::string> languages(const std::vector<KeyboardLayout>& layouts) {
  std::vector<std::string> names;
  for (KeyboardLayout layout : layouts) names.push_back(keyboard_layouts().language(layout));
  return names;
}

TEST(KeyboardLayouts, ListsTheInstalledLayoutsWithTheirLanguages) {
  const auto before = keyboard_layouts().installed();
  ASSERT_FALSE(before.empty()) << "the active layout is always listed";
  EXPECT_EQ(before.front() & 0xFFFF, reinterpret_cast<KeyboardLayout>(GetKeyboardLayout(0)) & 0xFFFF);

  InstalledLayout german(L"00000407");
  InstalledLayout polish(L"00000415");
  ASSERT_TRUE(german.made() && polish.made());
  const auto after = keyboard_layouts().installed();
  const auto names = languages(after);
  EXPECT_EQ(after.size(), before.size() + 2) << ::testing::PrintToString(names);
  for (const char* language : {"English", "German", "Polish"})
    EXPECT_NE(std::find(names.begin(), names.end(), language), names.end()) << language;
}

TEST(KeyboardLayouts, LanguageOfAnUnknownLanguageIsEmpty) {
  EXPECT_EQ(keyboard_layouts().language(0x04070407), "German");
  EXPECT_EQ(keyboard_layouts().language(0x0000F0FF), "");
}

TEST(KeyboardLayouts, ScanOverTheLayoutsWineOffersFindsNoConflict) {
  InstalledLayout german(L"00000407");
  InstalledLayout french(L"0000040C");
  const auto layouts = keyboard_layouts().installed();
  ASSERT_GE(layouts.size(), 3u);
  for (KeyboardLayout layout : layouts) {
    for (std::uint32_t key : {0x41u, 0x45u, 0x51u, 0x53u, 0x32u, 0x37u, 0x70u})
      for (bool shift : {false, true})
        EXPECT_EQ(keyboard_layouts().typed_with_ctrl_alt(layout, key, shift), "") << layout << " " << key;
  }
  for (const char* text : {"Ctrl+Alt+Q", "Ctrl+Alt+E", "Ctrl+Alt+Shift+2", "Ctrl+Alt+F1", "Ctrl+Shift+Q"})
    EXPECT_EQ(corvanth::keyboard_conflict(keyboard_layouts(), corvanth::parse_shortcut(text).value()), std::nullopt)
        << text;
}

TEST(TypedUnits, WhatToUnicodeExWroteAsUtf8) {
  struct Case {
    int result;
    std::wstring units;
    const char* expected;
  };
  const Case cases[] = {
      {0, L"x", ""},
      {1, L"@", "@"},
      {-1, L"^x", "^"},  // a dead key: its one unit
      {2, L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {1, L"\xD83D\xDE00", "\xEF\xBF\xBD"},  // a pair cut in half
      {2, L"\xDE00x", "\xEF\xBF\xBDx"},
      {9, L"abcdefgh", "abcdefgh"},  // never more than the buffer
  };
  for (const Case& c : cases)
    EXPECT_EQ(corvanth::os::win32::typed_units(c.result, c.units.c_str(), 8), c.expected) << c.result;
}

}  // namespace
