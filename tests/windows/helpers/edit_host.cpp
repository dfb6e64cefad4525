// Another program for the edit-control tests: a window with one focused edit
// control of the class named on the command line, holding a fixed text with
// CR LF line breaks and a selection.
//
//   edit-host <class> <style, hex> <selection start> <selection end> [stall ms] [password char, hex]
//
// Prints "<window> <control>" (hexadecimal handles) on one line once the
// control is ready, then serves messages until its input closes or 60
// seconds have passed. With a stall it first stops answering messages for
// that long, as a busy program does.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kText[] = L"one\r\ntwo\r\nthree words";

DWORD WINAPI wait_for_input_end(void* window) {
  char buffer[64];
  DWORD read = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
  PostMessageW(static_cast<HWND>(window), WM_CLOSE, 0, 0);
  return 0;
}

LRESULT CALLBACK frame_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  const std::wstring control_class = argv[1];
  const DWORD style = std::wcstoul(argv[2], nullptr, 16);
  const DWORD start = std::wcstoul(argv[3], nullptr, 10);
  const DWORD end = std::wcstoul(argv[4], nullptr, 10);
  const DWORD stall = argc > 5 ? std::wcstoul(argv[5], nullptr, 10) : 0;
  const auto password_char = static_cast<wchar_t>(argc > 6 ? std::wcstoul(argv[6], nullptr, 16) : 0);

  LoadLibraryW(L"riched20.dll");
  WNDCLASSW frame_class{};
  frame_class.lpfnWndProc = frame_procedure;
  frame_class.hInstance = GetModuleHandleW(nullptr);
  frame_class.lpszClassName = L"CorvanthEditHost";
  RegisterClassW(&frame_class);
  HWND window = CreateWindowExW(0, L"CorvanthEditHost", L"Corvanth edit host", WS_OVERLAPPEDWINDOW, 60, 60, 400, 300,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return 1;
  HWND control = CreateWindowExW(0, control_class.c_str(), L"", WS_CHILD | WS_VISIBLE | style, 10, 10,
                                 360, 200, window, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!control) return 1;
  SetWindowTextW(control, kText);
  if (password_char) SendMessageW(control, EM_SETPASSWORDCHAR, password_char, 0);
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  SetFocus(control);
  SendMessageW(control, EM_SETSEL, start, end);

  std::printf("%llx %llx\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)),
              static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(control)));
  std::fflush(stdout);
  CloseHandle(CreateThread(nullptr, 0, wait_for_input_end, window, 0, nullptr));
  if (stall) Sleep(stall);

  const DWORD deadline = GetTickCount() + 60000;
  MSG message;
  while (GetTickCount() < deadline) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return 0;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  return 0;
}
