#include "os/win32/webview_runtime.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "os/win32/registry.h"

namespace corvanth::os::win32 {

namespace {

constexpr wchar_t kCaption[] = L"Corvanth";
constexpr wchar_t kQuestion[] =
    L"Corvanth needs Microsoft Edge WebView2, a free part of Windows that is missing on this computer.\n\n"
    L"Open Microsoft's page to get it? Then start Corvanth again.";
constexpr wchar_t kDownloadPage[] = L"https://developer.microsoft.com/microsoft-edge/webview2/consumer/";

// The runtime's EdgeUpdate client id, under the places its installers write:
// the machine-wide 32-bit view first (where the usual installer goes), then
// the native machine-wide view, then a per-user install.
constexpr wchar_t kClientId[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
struct ClientsKey {
  HKEY root;
  const wchar_t* path;
};
const ClientsKey kClientsKeys[] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"},
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\Clients\\"},
};

// A version text is four dotted numbers; anything much longer is not one.
constexpr std::size_t kMaxVersionUnits = 64;

bool names_installed_version(std::wstring version) {
  while (!version.empty() && version.back() == L'\0') version.pop_back();
  // An uninstall leaves "0.0.0.0" behind rather than removing the value.
  return !version.empty() && version != L"0.0.0.0";
}

}  // namespace

bool webview2_runtime_installed() {
  for (const ClientsKey& key : kClientsKeys) {
    const std::wstring subkey = std::wstring(key.path) + kClientId;
    std::optional<std::wstring> version = read_registry_text(key.root, subkey.c_str(), L"pv", kMaxVersionUnits);
    if (version && names_installed_version(std::move(*version))) return true;
  }
  return false;
}

bool ask_yes_no(std::wstring_view caption, std::wstring_view text) {
  const std::wstring caption_z(caption), text_z(text);
  return MessageBoxW(nullptr, text_z.c_str(), caption_z.c_str(), MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

void shell_open(std::wstring_view verb, std::wstring_view target) {
  const std::wstring verb_z(verb), target_z(target);
  // The shell may hand the address to a COM handler, so COM must be up on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteW(nullptr, verb_z.c_str(), target_z.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}

bool WebView2Check::run() const {
  if (detect()) return true;
  if (ask(kCaption, kQuestion)) open(L"open", kDownloadPage);
  return false;
}

}  // namespace corvanth::os::win32
