// The installed keyboard layouts through user32: GetKeyboardLayoutList,
// MapVirtualKeyExW and ToUnicodeEx with a keyboard state of our own, and
// GetLocaleInfoW for a layout's language.
#include "os/keyboard_layout.h"

#include <windows.h>

#include <algorithm>
#include <array>

#include "os/win32/keyboard_layout.h"
#include "support/text.h"

namespace corvanth::os {

namespace {

constexpr int kTypedCapacity = 8;            // UTF-16 units
constexpr int kLanguageCapacity = 85;        // UTF-16 units, with the terminating zero
constexpr UINT kLeaveKeyboardStateAlone = 4;  // ToUnicodeEx flag (Windows 10 1607 and later)

std::string decode_utf16(const wchar_t* units, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const char32_t unit = static_cast<char16_t>(units[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
      const char32_t low = static_cast<char16_t>(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? U'\uFFFD' : unit);
  }
  return out;
}

class Win32KeyboardLayouts final : public KeyboardLayouts {
 public:
  std::vector<KeyboardLayout> installed() override {
    const int count = GetKeyboardLayoutList(0, nullptr);
    if (count <= 0) return {};
    std::vector<HKL> handles(static_cast<std::size_t>(count));
    // The list can change between the two calls; take the smaller count.
    const int fetched = GetKeyboardLayoutList(count, handles.data());
    std::vector<KeyboardLayout> layouts;
    for (int i = 0; i < std::min(count, fetched); ++i)
      layouts.push_back(reinterpret_cast<KeyboardLayout>(handles[static_cast<std::size_t>(i)]));
    return layouts;
  }

  std::string typed_with_ctrl_alt(KeyboardLayout layout, std::uint32_t virtual_key, bool shift) override {
    const HKL handle = reinterpret_cast<HKL>(layout);
    std::array<BYTE, 256> state{};
    for (int key : {VK_CONTROL, VK_LCONTROL, VK_MENU, VK_RMENU}) state[static_cast<std::size_t>(key)] = 0x80;
    if (shift)
      for (int key : {VK_SHIFT, VK_LSHIFT}) state[static_cast<std::size_t>(key)] = 0x80;
    const UINT scan_code = MapVirtualKeyExW(virtual_key, MAPVK_VK_TO_VSC, handle);
    std::array<wchar_t, kTypedCapacity> units{};
    const int result = ToUnicodeEx(virtual_key, scan_code, state.data(), units.data(), kTypedCapacity,
                                   kLeaveKeyboardStateAlone, handle);
    return win32::typed_units(result, units.data(), kTypedCapacity);
  }

  std::string language(KeyboardLayout layout) override {
    // The language identifier is the handle's low word.
    const LCID language_id = static_cast<LCID>(layout & 0xFFFF);
    std::array<wchar_t, kLanguageCapacity> name{};
    const int written = GetLocaleInfoW(language_id, LOCALE_SENGLANGUAGE, name.data(), kLanguageCapacity);
    if (written <= 1) return {};
    return decode_utf16(name.data(), written - 1);  // without the terminating zero
  }
};

}  // namespace

KeyboardLayouts& keyboard_layouts() {
  static Win32KeyboardLayouts layouts;
  return layouts;
}

namespace win32 {

std::string typed_units(int result, const wchar_t* units, int capacity) {
  if (result == 0) return {};
  return decode_utf16(units, result < 0 ? 1 : std::min(result, capacity));
}

}  // namespace win32

}  // namespace corvanth::os
