// Another program for the Ask listing tests: top-level windows of every kind
// the listing tells apart.
//
//   ask-windows
//
// Prints the hexadecimal handles of "Plain", "Tool", "Quiet", "Owned",
// "OwnedApp", "Mini", "Hidden" and "Blank" on one line, in that order, once
// they are shown, then serves messages until its input closes or 60 seconds
// have passed.
#include <windows.h>

#include <cstdio>

namespace {

DWORD WINAPI wait_for_input_end(void* thread) {
  char buffer[64];
  DWORD read = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  PostThreadMessageW(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(thread)), WM_QUIT, 0, 0);
  return 0;
}

HWND make(const wchar_t* title, DWORD extended, HWND owner, int show, int at) {
  HWND window = CreateWindowExW(extended, L"CorvanthAskWindows", title, WS_OVERLAPPEDWINDOW, 80 + 40 * at, 80 + 30 * at,
                                320, 200, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
  ShowWindow(window, show);
  return window;
}

}  // namespace

int wmain() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"CorvanthAskWindows";
  RegisterClassW(&window_class);
  HWND plain = make(L"Plain", 0, nullptr, SW_SHOWNOACTIVATE, 0);
  HWND windows[] = {plain,
                    make(L"Tool", WS_EX_TOOLWINDOW, nullptr, SW_SHOWNOACTIVATE, 1),
                    make(L"Quiet", WS_EX_NOACTIVATE, nullptr, SW_SHOWNOACTIVATE, 2),
                    make(L"Owned", 0, plain, SW_SHOWNOACTIVATE, 3),
                    make(L"OwnedApp", WS_EX_APPWINDOW, plain, SW_SHOWNOACTIVATE, 4),
                    make(L"Mini", 0, nullptr, SW_SHOWMINNOACTIVE, 5),
                    make(L"Hidden", 0, nullptr, SW_HIDE, 6),
                    make(L"   ", 0, nullptr, SW_SHOWNOACTIVATE, 7)};
  for (HWND window : windows) {
    if (!window) return 1;
    std::printf("%llx ", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
  }
  std::printf("\n");
  std::fflush(stdout);
  CloseHandle(CreateThread(nullptr, 0, wait_for_input_end,
                           reinterpret_cast<void*>(static_cast<UINT_PTR>(GetCurrentThreadId())), 0, nullptr));
  const DWORD deadline = GetTickCount() + 60000;
  MSG message;
  while (GetTickCount() < deadline) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return 0;
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  return 0;
}
