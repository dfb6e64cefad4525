// System-wide hotkeys on Windows: RegisterHotKey on a message-only window.
//
// Hotkeys belong to the window (and so the thread) that registers them, and
// WM_HOTKEY arrives in that thread's queue. The service's thread
// ("corvanth-hotkey") owns the window and runs its message loop; every call
// of the interface is handed to it with SendMessageW (which runs at once when
// the caller is that thread), and presses are handed to the handler there.
// MOD_NOREPEAT makes a held chord one press; Windows reports no release.
#include "os/hotkeys.h"

#include <windows.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "os/thread_name.h"

namespace corvanth::os {

namespace {

constexpr wchar_t kWindowClass[] = L"CorvanthHotkeys";
constexpr UINT kRunJob = WM_APP + 1;  // lParam: the job, a const std::function<void()>*
constexpr UINT kStop = WM_APP + 2;

class Win32Hotkeys final : public Hotkeys {
 public:
  Win32Hotkeys();
  ~Win32Hotkeys() override;
  Win32Hotkeys(const Win32Hotkeys&) = delete;
  Win32Hotkeys& operator=(const Win32Hotkeys&) = delete;

  void on_event(std::function<void(const HotkeyEvent& event)> handler) override {
    std::lock_guard lock(handler_lock_);
    handler_ = std::move(handler);
  }
  std::optional<Refused> register_hotkey(std::string_view name, const Chord& chord) override;
  void unregister_hotkey(std::string_view name) override;
  std::optional<Chord> registered(std::string_view name) override;
  bool is_registered(const Chord& chord) override;

 private:
  struct Entry {
    std::string name;
    Chord chord;
    int id = 0;
  };

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void loop(std::promise<HWND>& ready);
  // Runs `job` on the window's thread and waits for it; nothing runs without a window.
  void run(const std::function<void()>& job);
  void on_hotkey(int id);
  Entry* find(std::string_view name);

  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
  int next_id_ = 1;              // hotkey ids of an application: 0x0000 to 0xBFFF
  std::vector<Entry> entries_;   // the window thread's own

  std::mutex handler_lock_;
  std::function<void(const HotkeyEvent&)> handler_;
  std::thread thread_;
};

Win32Hotkeys::Win32Hotkeys() {
  std::promise<HWND> ready;
  auto window = ready.get_future();
  thread_ = std::thread([this, &ready] { loop(ready); });
  window_ = window.get();
}

Win32Hotkeys::~Win32Hotkeys() {
  if (window_) PostMessageW(window_, kStop, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void Win32Hotkeys::loop(std::promise<HWND>& ready) {
  name_this_thread("corvanth-hotkey");
  thread_id_ = GetCurrentThreadId();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  RegisterClassExW(&window_class);  // fails harmlessly when already registered
  HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  ready.set_value(window);  // `ready` is gone after this
  if (!window) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

LRESULT CALLBACK Win32Hotkeys::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Hotkeys*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case kRunJob:
      (*reinterpret_cast<const std::function<void()>*>(lparam))();
      return 0;
    case WM_HOTKEY:
      if (self) self->on_hotkey(static_cast<int>(wparam));
      return 0;
    case kStop:
      // The system frees a window's hotkeys with it.
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

void Win32Hotkeys::run(const std::function<void()>& job) {
  if (!window_) return;
  if (GetCurrentThreadId() == thread_id_) {
    job();
    return;
  }
  SendMessageW(window_, kRunJob, 0, reinterpret_cast<LPARAM>(&job));
}

Win32Hotkeys::Entry* Win32Hotkeys::find(std::string_view name) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<Refused> Win32Hotkeys::register_hotkey(std::string_view name, const Chord& chord) {
  std::optional<Refused> answer = Refused{Refused::Why::Failed, "no hotkey window"};
  run([&] {
    Entry* same_name = find(name);
    if (same_name && same_name->chord == chord) {
      answer = std::nullopt;
      return;
    }
    for (const Entry& other : entries_) {
      if (other.name != name && other.chord == chord) {
        answer = Refused{Refused::Why::Failed, "registered already as " + other.name};
        return;
      }
    }
    if (next_id_ > 0xBFFF) {
      answer = Refused{Refused::Why::Failed, "no hotkey id left"};
      return;
    }
    UINT modifiers = MOD_NOREPEAT;
    if (chord.ctrl) modifiers |= MOD_CONTROL;
    if (chord.alt) modifiers |= MOD_ALT;
    if (chord.shift) modifiers |= MOD_SHIFT;
    const int id = next_id_;
    if (!RegisterHotKey(window_, id, modifiers, chord.key)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HOTKEY_ALREADY_REGISTERED)
        answer = Refused{Refused::Why::Taken, "another program registered this hotkey"};
      else
        answer = Refused{Refused::Why::Failed, "RegisterHotKey failed with Windows error " + std::to_string(error)};
      return;
    }
    ++next_id_;
    answer = std::nullopt;
    if (same_name) {
      UnregisterHotKey(window_, same_name->id);
      *same_name = Entry{std::string(name), chord, id};
    } else {
      entries_.push_back(Entry{std::string(name), chord, id});
    }
  });
  return answer;
}

void Win32Hotkeys::unregister_hotkey(std::string_view name) {
  run([&] {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
    if (it == entries_.end()) return;
    UnregisterHotKey(window_, it->id);  // a failure leaves nothing for us to do
    entries_.erase(it);
  });
}

std::optional<Chord> Win32Hotkeys::registered(std::string_view name) {
  std::optional<Chord> chord;
  run([&] {
    if (const Entry* entry = find(name)) chord = entry->chord;
  });
  return chord;
}

bool Win32Hotkeys::is_registered(const Chord& chord) {
  bool held = false;
  run([&] { held = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.chord == chord; }); });
  return held;
}

void Win32Hotkeys::on_hotkey(int id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries_.end()) return;
  HotkeyEvent event{it->name, it->chord, KeyState::Pressed};
  // Called under its lock, so that replacing the handler waits for this call.
  std::lock_guard lock(handler_lock_);
  if (handler_) handler_(event);
}

}  // namespace

Hotkeys& system_hotkeys() {
  static Win32Hotkeys hotkeys;
  return hotkeys;
}

}  // namespace corvanth::os
