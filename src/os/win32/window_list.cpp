// The window list and the browser facts on Windows: EnumWindows with the
// desktop window manager's cloaking and frame bounds, and the window's
// property store for its app user model id.
//
// UI Automation is not here: the mingw-w64 headers this program is built
// with lack its client interfaces. uia_client prepares COM on the thread (the
// property store needs it) and answers no automation object, so a
// Chromium-family window has no root view name (the rules then count it as
// private) and the password check of a focused element answers nothing
// (counted as a password field).
#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <propsys.h>
#include <propvarutil.h>
#include <shellapi.h>

#include <cstdint>

#include "os/win32/wide.h"
#include "os/win32/window_facts.h"
#include "os/window_list.h"

namespace corvanth::os {

namespace {

// PKEY_AppUserModel_ID.
constexpr PROPERTYKEY kAppUserModelId = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

HWND to_hwnd(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }
WindowHandle from_hwnd(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

BOOL CALLBACK collect_handle(HWND window, LPARAM handles) {
  reinterpret_cast<std::vector<HWND>*>(handles)->push_back(window);
  return TRUE;
}

// A failed query counts as not cloaked.
bool is_cloaked(HWND window) {
  DWORD cloaked = 0;
  return SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked != 0;
}

std::optional<ScreenRect> window_frame(HWND window) {
  RECT rect{};
  if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &rect, sizeof rect)) ||
      GetWindowRect(window, &rect)) {
    return ScreenRect{rect.left, rect.top, rect.right, rect.bottom};
  }
  return std::nullopt;
}

WindowEntry list_window_entry(HWND window, DWORD own_process) {
  if (!IsWindowVisible(window) || IsIconic(window) || is_cloaked(window)) return WindowEntry::empty(from_hwnd(window));
  WindowEntry entry;
  entry.window = from_hwnd(window);
  entry.app = win32::window_process_name(window);
  entry.class_name = win32::window_class_name(window);
  entry.title = win32::window_title(window);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  const auto extended = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  entry.app_window = is_app_window({.no_activate = (extended & WS_EX_NOACTIVATE) != 0,
                                    .tool_window = (extended & WS_EX_TOOLWINDOW) != 0,
                                    .owned = GetWindow(window, GW_OWNER) != nullptr,
                                    .app_window = (extended & WS_EX_APPWINDOW) != 0});
  entry.frame = window_frame(window);
  entry.own_process = process == own_process;
  entry.not_cloaked = true;
  return entry;
}

std::vector<WindowEntry> collect_window_entries(const std::vector<HWND>& handles, DWORD own_process) {
  std::vector<WindowEntry> entries;
  entries.reserve(handles.size());
  for (HWND window : handles) entries.push_back(list_window_entry(window, own_process));
  return entries;
}

class Win32WindowSystem : public WindowSystem {
 public:
  std::vector<WindowEntry> top_level_windows() override {
    std::vector<HWND> handles;
    // On failure the handles gathered so far are used.
    EnumWindows(collect_handle, reinterpret_cast<LPARAM>(&handles));
    return collect_window_entries(handles, GetCurrentProcessId());
  }

  std::string window_process_name(WindowHandle window) override {
    return win32::window_process_name(to_hwnd(window));
  }

  std::string window_title(WindowHandle window) override { return win32::window_title(to_hwnd(window)); }

  std::unique_ptr<AutomationClient> uia_client(std::chrono::milliseconds) override {
    // Whatever it answers, the thread can use COM afterwards (it may already
    // be in an apartment); it is never uninitialised.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    return nullptr;
  }

  std::optional<std::string> root_view_name(AutomationClient&, WindowHandle) override { return std::nullopt; }

  std::optional<std::string> window_app_id(WindowHandle window) override {
    IPropertyStore* store = nullptr;
    if (FAILED(SHGetPropertyStoreForWindow(to_hwnd(window), IID_IPropertyStore, reinterpret_cast<void**>(&store))) ||
        !store) {
      return std::nullopt;
    }
    std::optional<std::string> id;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(store->GetValue(kAppUserModelId, &value))) {
      // The same conversion as PropVariantToBSTR, which these headers do not declare.
      PWSTR text = nullptr;
      if (SUCCEEDED(PropVariantToStringAlloc(value, &text)) && text) id = win32::to_utf8(text);
      CoTaskMemFree(text);
      PropVariantClear(&value);
    }
    store->Release();
    return id;
  }

  std::optional<bool> focus_is_password(AutomationClient&, WindowHandle) override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<WindowSystem> desktop_window_system() {
  static const auto system = std::make_shared<Win32WindowSystem>();
  return system;
}

}  // namespace corvanth::os
