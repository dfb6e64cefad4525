// The low-level mouse and keyboard hooks on Windows. They live on their own
// thread ("corvanth-input-hooks"), whose message loop is where the system
// calls them; the loop runs for the whole program, also after a failed
// installation. The hook procedures classify, hand the event to the sink
// and always pass the input on: the watcher never swallows input.
#include <windows.h>

#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "os/input.h"
#include "os/input_hooks.h"
#include "os/thread_name.h"
#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

// The sink of the hooks on the hook thread; the procedures have no room for
// a pointer of their own. Written once, before the hooks are installed.
thread_local const RawInputSink* running_sink = nullptr;

LRESULT CALLBACK mouse_hook_proc(int code, WPARAM message, LPARAM data) {
  if (code >= 0 && running_sink) {
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    RawInput input;
    input.time_ms = info->time;
    input.point = {info->pt.x, info->pt.y};
    bool known = true;
    switch (message) {
      case WM_LBUTTONDOWN:
        input.kind = RawKind::LeftDown;
        break;
      case WM_LBUTTONUP:
        input.kind = RawKind::LeftUp;
        // Taken now, while the release is being delivered, not when the watcher gets to it.
        input.space_held = (GetAsyncKeyState(VK_SPACE) & 0x8000) != 0;
        break;
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
      case WM_XBUTTONDOWN:
        input.kind = RawKind::OtherDown;
        break;
      case WM_MOUSEWHEEL:
      case WM_MOUSEHWHEEL:
        input.kind = RawKind::Wheel;
        input.point = {};
        break;
      default:
        known = false;
        break;
    }
    if (known) (*running_sink)(input);
  }
  return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK keyboard_hook_proc(int code, WPARAM message, LPARAM data) {
  if (code >= 0 && running_sink && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    if (info->dwExtraInfo != kInputMarker) {
      RawInput input;
      input.kind = RawKind::Key;
      input.time_ms = info->time;
      (*running_sink)(input);
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

// The system's message for the last error as an HRESULT, then its code.
std::string last_error_text() {
  const HRESULT result = HRESULT_FROM_WIN32(GetLastError());
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer) {
    message = win32::to_utf8(std::wstring_view(buffer, length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
  }
  if (buffer) LocalFree(buffer);
  char code[16];
  std::snprintf(code, sizeof code, "(0x%08lX)", static_cast<unsigned long>(result));
  return message.empty() ? std::string(code) : message + " " + code;
}

void input_hooks_main(RawInputSink sink, std::promise<std::optional<std::string>> handshake) {
  name_this_thread("corvanth-input-hooks");
  running_sink = new RawInputSink(std::move(sink));  // lives with the hooks, for the whole run
  std::optional<std::string> failure;
  if (!SetWindowsHookExW(WH_MOUSE_LL, mouse_hook_proc, nullptr, 0)) {
    failure = last_error_text();
  } else if (!SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook_proc, nullptr, 0)) {
    failure = last_error_text();  // the mouse hook stays
  }
  handshake.set_value(failure);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
  }
}

class Win32InputHooks final : public InputHooks {
 public:
  std::optional<std::string> start(RawInputSink sink) override {
    std::promise<std::optional<std::string>> handshake;
    auto answer = handshake.get_future();
    try {
      // Detached by design: the hooks and their message loop stay for the
      // whole run, the sink drops every event once the selection watcher
      // has stopped, and the system removes the hooks with the process.
      std::thread(input_hooks_main, std::move(sink), std::move(handshake)).detach();
    } catch (const std::system_error& error) {
      return std::string("Corvanth couldn't start its input thread: ") + error.what();
    }
    return answer.get();
  }

  std::chrono::milliseconds double_click_time() override { return std::chrono::milliseconds(GetDoubleClickTime()); }
};

}  // namespace

InputHooks& system_input_hooks() {
  static Win32InputHooks hooks;
  return hooks;
}

}  // namespace corvanth::os
