// The paste target's surroundings on Windows: its last active popup, the
// captioned windows owned on its thread, restoring it, and the focus of
// the foreground window's thread.
#include <windows.h>

#include "os/target_window.h"

namespace corvanth::os {

namespace {

// The size GUITHREADINFO has on 64-bit Windows.
constexpr DWORD kGuiThreadInfoSize = 72;

struct DialogSearch {
  HWND target = nullptr;
  bool found = false;
};

// One window of the target's thread: a visible, not minimised, owned
// window with a whole caption that is not the target stops the walk.
BOOL CALLBACK find_owned_dialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<DialogSearch*>(data);
  if (window == search->target || !IsWindowVisible(window) || IsIconic(window)) return TRUE;
  if (!GetWindow(window, GW_OWNER)) return TRUE;
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  if ((style & WS_CAPTION) != WS_CAPTION) return TRUE;
  search->found = true;
  return FALSE;
}

class Win32TargetWindows final : public TargetWindows {
 public:
  bool dialog_in_front(WindowHandle target) override {
    HWND window = reinterpret_cast<HWND>(target);
    HWND popup = GetLastActivePopup(window);
    if (popup && popup != window && IsWindowVisible(popup)) return true;
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (thread == 0) return false;
    DialogSearch search{window, false};
    EnumThreadWindows(thread, find_owned_dialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  void restore(WindowHandle window) override { ShowWindow(reinterpret_cast<HWND>(window), SW_RESTORE); }

  WindowHandle foreground_focus() override {
    const DWORD thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    if (thread == 0) return 0;
    GUITHREADINFO info{};
    info.cbSize = kGuiThreadInfoSize;
    if (!GetGUIThreadInfo(thread, &info)) return 0;
    return reinterpret_cast<WindowHandle>(info.hwndFocus);
  }
};

}  // namespace

TargetWindows& system_target_windows() {
  static Win32TargetWindows windows;
  return windows;
}

}  // namespace corvanth::os
