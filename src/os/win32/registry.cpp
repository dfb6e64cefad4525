/*
 * Fetches a text value with a single bounded RegGetValueW call and, for build numbers, hands the
 * text to parse_build_number. A failed read becomes nullopt, whatever its cause.
 */
#include "os/win32/registry.h"

#include <string_view>

#include "os/win32/build_number_text.h"

namespace corvanth::os::win32 {

std::optional<std::wstring> read_registry_text(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                               std::size_t max_units) {
  std::wstring buffer(max_units, L'\0');
  // Goes in as the capacity and comes out as the size used: 32 units offer 64 bytes, and "19045"
  // with its terminator returns 12, so the text is cut to 6 units.
  DWORD bytes = static_cast<DWORD>(max_units * sizeof(wchar_t));
  if (RegGetValueW(root, subkey, name, RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  buffer.resize(bytes / sizeof(wchar_t));
  return buffer;
}

std::optional<std::uint32_t> read_registry_build_number(HKEY root, const wchar_t* subkey, const wchar_t* name) {
  constexpr std::size_t kMaxUnits = 32;
  std::optional<std::wstring> text = read_registry_text(root, subkey, name, kMaxUnits);
  if (!text) return std::nullopt;
  // wchar_t is UTF-16 on Windows; copy rather than alias it as char16_t.
  return parse_build_number(std::u16string(text->begin(), text->end()));
}

}  // namespace corvanth::os::win32
