// Windows environment reads: the UTF-16 value, turned into UTF-8 only when it
// is well-formed (an unpaired surrogate would otherwise become U+FFFD and
// stand for a name nobody has).
#include "os/environment.h"

#include <windows.h>

#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

bool well_formed(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
  const std::wstring wide_name = win32::to_wide(name);
  // 32,767 units is the system's own limit for one variable.
  std::wstring value(32767, L'\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD units = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
  if (units == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  if (units >= value.size()) return std::nullopt;
  value.resize(units);
  if (!well_formed(value)) return std::nullopt;
  return win32::to_utf8(value);
}

}  // namespace corvanth::os
