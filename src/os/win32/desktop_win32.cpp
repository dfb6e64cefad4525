// The foreground window's facts, the pointer and the caret on Windows.
#include <windows.h>
#include <shellapi.h>

#include "os/foreground.h"
#include "os/win32/window_facts.h"

namespace corvanth::os {

namespace {

// The size GUITHREADINFO has on 64-bit Windows.
constexpr DWORD kGuiThreadInfoSize = 72;

// Nothing for a null or vanished window, whose thread id is 0. cbSize has to be set before the
// call, which otherwise fails.
std::optional<GUITHREADINFO> gui_thread_info(HWND window) {
  const DWORD thread = GetWindowThreadProcessId(window, nullptr);
  if (thread == 0) return std::nullopt;
  GUITHREADINFO info{};
  info.cbSize = kGuiThreadInfoSize;
  if (!GetGUIThreadInfo(thread, &info)) return std::nullopt;
  return info;
}

// True for a full-screen application, full-screen Direct3D or presentation mode. Every other
// state, and a failed query, counts as not quiet.
bool user_is_quiet() {
  QUERY_USER_NOTIFICATION_STATE state;
  if (SHQueryUserNotificationState(&state) != S_OK) return false;
  return state == QUNS_BUSY || state == QUNS_RUNNING_D3D_FULL_SCREEN || state == QUNS_PRESENTATION_MODE;
}

class Win32Desktop final : public Desktop {
 public:
  ForegroundFacts foreground() override {
    ForegroundFacts facts;
    // Read once and used for all the window facts below, so they describe one window even if the
    // user switches meanwhile. It can be null, when no window is in the foreground.
    HWND window = GetForegroundWindow();
    facts.window = reinterpret_cast<WindowHandle>(window);
    facts.quiet = user_is_quiet();
    facts.class_name = win32::window_class_name(window);
    // Exact, case-sensitive matches on the window class: mintty, the classic console and Windows
    // Terminal.
    facts.console = facts.class_name == "mintty" || facts.class_name == "ConsoleWindowClass" ||
                    facts.class_name == "CASCADIA_HOSTING_WINDOW_CLASS";
    // The focus belongs to the window's thread; without one, facts.focus keeps its default.
    if (const auto info = gui_thread_info(window); info && info->hwndFocus) {
      facts.focus = reinterpret_cast<WindowHandle>(info->hwndFocus);
    }
    facts.app = win32::window_process_name(window);
    facts.title = win32::window_title(window);
    return facts;
  }

  std::optional<Point> pointer_position() override {
    POINT point;
    if (!GetCursorPos(&point)) return std::nullopt;
    return Point{point.x, point.y};
  }

  // Only the difference of the two edges is used, so the caret rectangle's origin doesn't matter:
  // top 40 and bottom 56 give 16. 0 means that the foreground thread reports no caret.
  int caret_height() override {
    const auto info = gui_thread_info(GetForegroundWindow());
    if (!info || !info->hwndCaret) return 0;
    return info->rcCaret.bottom - info->rcCaret.top;
  }

  std::uint32_t window_process(WindowHandle window) override {
    // Stays 0 when the handle names no window.
    DWORD pid = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &pid);
    return pid;
  }
};

}  // namespace

Desktop& system_desktop() {
  static Win32Desktop desktop;
  return desktop;
}

}  // namespace corvanth::os
