// Monitors, window facts for the focus hand-back, and the foreground
// watcher's hook, against Wine's user32: the watcher hears of another
// program's window coming to the front, never of ours, and a window that
// was closed is no longer handed the foreground.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "focus/front_app.h"
#include "focus/hand_back.h"
#include "os/foreground_watch.h"
#include "os/monitors.h"
#include "os/window_focus.h"

namespace corvanth::os {
namespace {

using namespace std::chrono_literals;

// A plain top-level window of this thread, destroyed with the object.
struct TestWindow {
  // Null when creation failed, or once a test has destroyed the window itself and cleared this, so
  // that the destructor does not destroy it a second time.
  HWND handle = nullptr;
  // `style` counts only without a parent; a child is made visible whatever was passed. The default
  // style lacks WS_VISIBLE, so a top-level window starts hidden until a test shows it.
  explicit TestWindow(const wchar_t* title, HWND parent = nullptr, DWORD style = WS_OVERLAPPEDWINDOW) {
    handle = CreateWindowExW(0, L"STATIC", title, parent ? WS_CHILD | WS_VISIBLE : style, 10, 10, 300, 200, parent,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~TestWindow() {
    if (handle) DestroyWindow(handle);
  }
  WindowHandle id() const { return reinterpret_cast<WindowHandle>(handle); }
};

// Empties this thread's message queue without blocking: PeekMessageW returns zero once nothing is
// left, which ends the loop.
void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

TEST(Monitors, ThePrimaryMonitorAndItsWorkArea) {
  Monitors& monitors = system_monitors();
  const auto all = monitors.monitors();
  ASSERT_FALSE(all.empty());

  // The primary monitor's top-left corner is the origin of the virtual screen, so this point lies
  // on it whatever other monitors there are.
  const auto primary = monitors.monitor_at({0, 0});
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->bounds, (WorkArea{0, 0, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)),
                                        static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN))}));
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  // RECT holds edges while WorkArea holds an origin and a size: top 30 and bottom 768 must come
  // out as a height of 738.
  EXPECT_EQ(primary->work_area,
            (WorkArea{work.left, work.top, static_cast<std::uint32_t>(work.right - work.left),
                      static_cast<std::uint32_t>(work.bottom - work.top)}));
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  // 96 dots per inch is scale 1, so a screen at 120 must report 1.25.
  EXPECT_DOUBLE_EQ(primary->scale, dpi / 96.0);
  EXPECT_EQ(all.front(), *primary);

  EXPECT_EQ(monitors.monitor_at({-100000, -100000}), std::nullopt) << "no monitor there";

  HWND window = CreateWindowExW(0, L"STATIC", L"placed", WS_OVERLAPPEDWINDOW, 20, 20, 100, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(monitors.monitor_of(reinterpret_cast<WindowHandle>(window)), primary);
  DestroyWindow(window);
  EXPECT_EQ(monitors.monitor_of(reinterpret_cast<WindowHandle>(window)), std::nullopt) << "a window that is gone";
}

TEST(WindowFocus, RootOwnerClassAndState) {
  WindowFocus& focus = system_window_focus();
  TestWindow top(L"Corvanth focus test");
  ASSERT_NE(top.handle, nullptr);
  TestWindow child(L"child", top.handle);
  ASSERT_NE(child.handle, nullptr);

  EXPECT_EQ(focus.root_window(child.id()), top.id());
  EXPECT_EQ(focus.root_window(top.id()), top.id());
  EXPECT_EQ(focus.owner(child.id()), (WindowOwner{GetCurrentProcessId(), GetCurrentThreadId()}));
  EXPECT_EQ(focus.own_process(), GetCurrentProcessId());
  // Window class names ignore case, and Windows answers with the spelling the class was registered
  // under, not the "STATIC" passed at creation.
  EXPECT_EQ(focus.class_name(top.id()), "Static");
  EXPECT_FALSE(focus.is_desktop_surface(top.id()));

  EXPECT_EQ(focus.state(top.id()), (WindowState{true, false, false})) << "made hidden";
  ShowWindow(top.handle, SW_SHOWNORMAL);
  pump_messages();
  EXPECT_EQ(focus.state(top.id()), (WindowState{true, true, false}));
  EXPECT_TRUE(focus.set_foreground(top.id()));
  EXPECT_EQ(focus.foreground_window(), top.id());
  ShowWindow(top.handle, SW_MINIMIZE);
  pump_messages();
  EXPECT_TRUE(focus.state(top.id()).minimized);

  // Kept apart because id() reads the handle, which is cleared two lines down.
  const WindowHandle gone = top.id();
  DestroyWindow(top.handle);
  top.handle = nullptr;
  EXPECT_EQ(focus.state(gone), WindowState{});
  EXPECT_EQ(focus.owner(gone), std::nullopt);
  EXPECT_EQ(focus.root_window(gone), 0u);
}

// Another program with a window in front: the announcer beside this test
// program. Wine 8 raises no EVENT_SYSTEM_FOREGROUND by itself, so the
// announcer raises it for its window as user32 does on Windows. Ended with
// the object.
struct OtherProgram {
  // Zeroed, so id() is 0 when the program could not be started.
  PROCESS_INFORMATION process{};
  bool started = false;
  OtherProgram() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring command(path, length);
    // Swaps the file name and keeps the folder with its separator: C:\t\tests.exe becomes
    // C:\t\foreground-announcer.exe. With no separator, npos + 1 wraps to 0 and the folder part is
    // empty.
    command = command.substr(0, command.find_last_of(L"\\/") + 1) + L"foreground-announcer.exe";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started = CreateProcessW(command.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process);
  }
  ~OtherProgram() { end(); }
  DWORD id() const { return process.dwProcessId; }
  // May be called more than once: a test ends the program early and the destructor calls this
  // again, when `started` keeps the handles from being closed twice.
  void end() {
    if (!started) return;
    TerminateProcess(process.hProcess, 0);
    // TerminateProcess returns before the process has ended, so wait before a caller goes on to
    // ask about its windows.
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    started = false;
  }
};

// Answers 0 for a window that is gone, which matches neither a running program nor this one.
DWORD process_of(WindowHandle window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &pid);
  return pid;
}

// Runs a watch on a thread of its own; stops and joins it on every way out.
class Watching {
 public:
  // The thread starts here, so the watch and whatever `body` captures by reference must be
  // declared before this object.
  Watching(ForegroundWatch& watch, std::function<void()> body) : watch_(watch), thread_(std::move(body)) {}
  ~Watching() {
    // Stop comes before join, since the body stays inside the watch's run until it is stopped. If
    // the thread has not got that far yet, the stop still counts and run ends at once.
    watch_.stop();
    thread_.join();
  }

 private:
  ForegroundWatch& watch_;
  std::thread thread_;
};

TEST(ForegroundWatch, TheHookHearsAnotherProgramsWindowAndNeverOurs) {
  auto watch = make_foreground_watch();
  std::mutex lock;
  std::condition_variable changed;
  std::vector<WindowHandle> seen;
  ForegroundWatch::Events events;
  events.foreground = [&](WindowHandle window) {
    std::lock_guard guard(lock);
    seen.push_back(window);
    changed.notify_all();
  };
  // Written on the watch's thread and read only after the inner scope has ended, when Watching has
  // joined that thread.
  bool ran = false;
  {
    Watching watching(*watch, [&] { ran = watch->run(events); });
    {
      std::unique_lock guard(lock);
      ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return !seen.empty(); })) << "the foreground at the start";
    }

    // Ours first: the hook skips this process's events.
    TestWindow own(L"Corvanth own window");
    ShowWindow(own.handle, SW_SHOWNORMAL);
    // Raised before the other program is even started, so this event comes ahead of the one the
    // test waits for.
    NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, own.handle, OBJID_WINDOW, CHILDID_SELF);

    OtherProgram other;
    ASSERT_TRUE(other.started);
    // Declared after `watching`, so it is released first on the way out. Were it still held during
    // the join, a callback waiting for the lock would never finish.
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 20s, [&] {
      // Entry 0 is the window that was in front when the watch began. It can be anyone's, so both
      // loops start at 1.
      for (std::size_t i = 1; i < seen.size(); ++i)
        if (process_of(seen[i]) == other.id()) return true;
      return false;
    })) << "the other program's window in front";
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(process_of(seen[i]), GetCurrentProcessId());
  }
  EXPECT_TRUE(ran) << "a run that was stopped";

  // A watch stopped before it runs ends at once.
  auto stopped = make_foreground_watch();
  stopped->stop();
  // False tells this case from a run that was under way when stopped, which answers true.
  EXPECT_FALSE(stopped->run(events));
}

TEST(ForegroundWatch, TheWatcherRemembersAnotherProgramAndDropsItOnceClosed) {
  auto watch = make_foreground_watch();
  FrontApp front;
  WindowFocus& windows = system_window_focus();
  Watching watching(*watch, [&] { front_app_thread(front, windows, *watch); });

  OtherProgram other;
  ASSERT_TRUE(other.started);
  std::optional<WindowHandle> app;
  for (int i = 0; i < 400 && !app; ++i) {  // at most 20 s
    const auto remembered = front.remembered();
    // Some other window may be remembered first, so go on polling until the owner is the program
    // started here.
    if (remembered && remembered->owner && remembered->owner->process == other.id()) {
      app = remembered->window;
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(app) << "the other program's window remembered";
  EXPECT_EQ(usable_app_window(front, windows), app);

  // Only the program is ended; the watch keeps running, and the window it remembered must now be
  // turned down.
  other.end();
  EXPECT_EQ(usable_app_window(front, windows), std::nullopt) << "a closed window is never handed the foreground";
}

}  // namespace
}  // namespace corvanth::os
