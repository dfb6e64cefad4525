// The window list and the browser facts on Windows: EnumWindows with the
// desktop window manager's cloaking and frame bounds, the window's property
// store for its app user model id, and UI Automation (os/win32/uia_com.h)
// for a Chromium window's root view and the focused element's password flag.
// Where the system has no UI Automation client (Wine), uia_client answers
// none: a Chromium window then counts as private and the focused element as
// a password field.
#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <propsys.h>
#include <propvarutil.h>
#include <shellapi.h>

#include <cstdint>

#include "os/win32/uia_field.h"
#include "os/win32/uia_values.h"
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

// One thread's automation object, with the time-outs it was made with.
class UiaClient final : public AutomationClient {
 public:
  explicit UiaClient(win32::uia::ComPtr<win32::uia::IUIAutomation> automation)
      : automation(std::move(automation)) {}
  win32::uia::ComPtr<win32::uia::IUIAutomation> automation;
};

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

  bool window_exists(WindowHandle window) override { return IsWindow(to_hwnd(window)) != FALSE; }

  std::string window_process_name(WindowHandle window) override {
    return win32::window_process_name(to_hwnd(window));
  }

  std::string window_title(WindowHandle window) override { return win32::window_title(to_hwnd(window)); }

  // COM is joined on the thread either way: the property store needs it.
  std::unique_ptr<AutomationClient> uia_client(std::chrono::milliseconds timeout) override {
    auto automation = win32::uia::make_automation(timeout);
    if (!automation) return nullptr;
    return std::make_unique<UiaClient>(std::move(automation));
  }

  // The name of the window's child of class "BrowserRootView".
  std::optional<std::string> root_view_name(AutomationClient& client, WindowHandle window) override {
    using namespace win32::uia;
    IUIAutomation* automation = static_cast<UiaClient&>(client).automation.get();
    ComPtr<IUIAutomationElement> element;
    if (FAILED(automation->ElementFromHandle(to_hwnd(window), element.put())) || !element) return std::nullopt;
    VARIANT class_name;
    VariantInit(&class_name);
    class_name.vt = VT_BSTR;
    class_name.bstrVal = SysAllocString(L"BrowserRootView");
    ComPtr<IUIAutomationCondition> condition;
    const HRESULT made = automation->CreatePropertyCondition(kClassNamePropertyId, class_name, condition.put());
    VariantClear(&class_name);
    if (FAILED(made) || !condition) return std::nullopt;
    ComPtr<IUIAutomationElement> root_view;
    if (FAILED(element->FindFirst(kTreeScopeChildren, condition.get(), root_view.put())) || !root_view)
      return std::nullopt;
    return element_name(root_view.get());
  }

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

  // The desktop's focused element, whichever window holds it: UI Automation
  // has no focus of a window in the background.
  // A field that is no password field is judged by its name and its label's
  // too.
  std::optional<bool> focus_is_password(AutomationClient& client, WindowHandle, SecretField secret_field) override {
    using namespace win32::uia;
    ComPtr<IUIAutomationElement> focused;
    if (FAILED(static_cast<UiaClient&>(client).automation->GetFocusedElement(focused.put())) || !focused)
      return std::nullopt;
    return holds_secret(focused.get(), secret_field);
  }
};

}  // namespace

std::shared_ptr<WindowSystem> desktop_window_system() {
  static const auto system = std::make_shared<Win32WindowSystem>();
  return system;
}

}  // namespace corvanth::os
