#include "os/win32/window_facts.h"

#include <vector>

#include "os/process_name.h"
#include "os/win32/wide.h"

namespace corvanth::os::win32 {

std::string window_class_name(HWND window) {
  wchar_t buffer[256];
  const int units = GetClassNameW(window, buffer, 256);
  if (units <= 0) return {};
  return to_utf8({buffer, static_cast<std::size_t>(units)});
}

std::string window_title(HWND window) {
  int length = GetWindowTextLengthW(window);
  if (length < 0) length = 0;
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  const int units = GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
  if (units <= 0) return {};
  return to_utf8({buffer.data(), static_cast<std::size_t>(units)});
}

std::string window_process_name(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == 0) return {};
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  wchar_t path[1024];
  DWORD size = 1024;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);  // a failed close changes nothing for us
  if (!ok) return {};
  return image_stem(to_utf8({path, size}));
}

}  // namespace corvanth::os::win32
