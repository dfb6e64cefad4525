// Another program for the foreground watcher's tests: shows a window, brings
// it to the front and announces that with EVENT_SYSTEM_FOREGROUND, as
// user32 does on Windows (Wine 8 raises no such event by itself). Keeps the
// window until it is closed or 60 seconds have passed.
#include <windows.h>

int wmain() {
  HWND window = CreateWindowExW(0, L"STATIC", L"Corvanth announcer", WS_OVERLAPPEDWINDOW, 40, 40, 300, 200, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return 1;
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, window, OBJID_WINDOW, CHILDID_SELF);
  const DWORD end = GetTickCount() + 60000;
  MSG message;
  while (IsWindow(window) && GetTickCount() < end) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  return 0;
}
