// Windows answers for the system facts: known folders, the registry's build
// number, and the WebView2 runtime check.
#include "os/system.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "os/win32/registry.h"
#include "os/win32/webview_runtime.h"

namespace corvanth::os {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(hr) && raw && *raw) folder = std::filesystem::path(raw);
  CoTaskMemFree(raw);  // owed even when the call failed; a null pointer is fine
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> roaming_data_folder() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> local_data_folder() { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::uint32_t> windows_build_number() {
  return win32::read_registry_build_number(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                           L"CurrentBuildNumber");
}

std::optional<SystemRelease> system_release() { return std::nullopt; }

bool ensure_webview2() { return win32::WebView2Check{}.run(); }

}  // namespace corvanth::os
