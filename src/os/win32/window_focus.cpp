// The foreground window and handing it over on Windows:
// GetForegroundWindow, GetAncestor (GA_ROOT), GetWindowThreadProcessId,
// IsWindow, IsWindowVisible, IsIconic and SetForegroundWindow.
#include <windows.h>

#include "os/win32/window_facts.h"
#include "os/window_focus.h"

namespace corvanth::os {

namespace {

HWND hwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }

class Win32WindowFocus final : public WindowFocus {
 public:
  WindowHandle foreground_window() override { return reinterpret_cast<WindowHandle>(GetForegroundWindow()); }

  WindowHandle root_window(WindowHandle window) override {
    if (window == 0) return 0;
    return reinterpret_cast<WindowHandle>(GetAncestor(hwnd(window), GA_ROOT));
  }

  std::optional<WindowOwner> owner(WindowHandle window) override {
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(hwnd(window), &process);
    if (thread == 0) return std::nullopt;
    return WindowOwner{process, thread};
  }

  std::uint32_t own_process() override { return GetCurrentProcessId(); }

  std::string class_name(WindowHandle window) override { return win32::window_class_name(hwnd(window)); }

  // The shell's own surfaces are told by their class names.
  bool is_desktop_surface(WindowHandle) override { return false; }

  WindowState state(WindowHandle window) override {
    WindowState state;
    if (window == 0 || !IsWindow(hwnd(window))) return state;
    state.exists = true;
    state.visible = IsWindowVisible(hwnd(window)) != FALSE;
    state.minimized = IsIconic(hwnd(window)) != FALSE;
    return state;
  }

  bool set_foreground(WindowHandle window) override { return SetForegroundWindow(hwnd(window)) != FALSE; }
};

}  // namespace

WindowFocus& system_window_focus() {
  static Win32WindowFocus focus;
  return focus;
}

}  // namespace corvanth::os
