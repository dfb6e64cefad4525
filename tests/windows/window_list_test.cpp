// The window list and the window probes against real Win32 windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "private_window/verdicts.h"
#include "os/window_list.h"
#include "private_window/probe.h"
#include "window_info/probing.h"

namespace {

using namespace corvanth;
using namespace std::chrono_literals;

// Checks the window list, its order and the private-window probes against real windows. The
// fixture creates seven windows on a thread of its own, waits until they exist and leaves that
// thread pumping until teardown posts WM_QUIT. The tests take a fresh list from the window system
// and look their windows up by handle, in the integer form that handle_of gives. They share the
// windows, and one test restacks two of them, so the stacking order a test meets depends on what
// ran before.
os::WindowHandle handle_of(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

// A few top-level windows owned by a thread of their own that pumps
// messages, as another application's windows would be: reading a window's
// title from another thread sends it a message. Made once for the suite, as
// Wine takes seconds to withdraw each window again.
class TestWindows : public testing::Test {
 protected:
  static constexpr const wchar_t* kClass = L"CorvanthWindowListTest";

  static void SetUpTestSuite() {
    std::promise<void> made;
    ui_thread = std::thread([&made] {
      // Teardown posts WM_QUIT to this id, so it is stored before the promise is fulfilled.
      ui_thread_id = GetCurrentThreadId();
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = DefWindowProcW;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = kClass;
      RegisterClassW(&window_class);
      shown = make(L"Shown", 0, nullptr, SW_SHOWNOACTIVATE);
      hidden = make(L"Hidden", 0, nullptr, SW_HIDE);
      minimised = make(L"Mini", 0, nullptr, SW_SHOWMINNOACTIVE);
      tool = make(L"Tool", WS_EX_TOOLWINDOW, nullptr, SW_SHOWNOACTIVATE);
      no_activate = make(L"Quiet", WS_EX_NOACTIVATE, nullptr, SW_SHOWNOACTIVATE);
      // shown must exist by now, as it is the owner of this window and the next.
      owned = make(L"Owned", 0, shown, SW_SHOWNOACTIVATE);
      owned_app = make(L"OwnedApp", WS_EX_APPWINDOW, shown, SW_SHOWNOACTIVATE);
      // Creating windows has given this thread a message queue, so a WM_QUIT posted from here on
      // is not lost.
      made.set_value();
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
      // Only the thread that created a window can destroy it, so this is done here and not in
      // teardown. Owned windows go before shown, whose destruction would take them along, and the
      // class can be unregistered only once its windows are gone.
      for (HWND window : {owned_app, owned, no_activate, tool, minimised, hidden, shown}) DestroyWindow(window);
      UnregisterClassW(kClass, GetModuleHandleW(nullptr));
    });
    // The handles are plain statics without a lock; this wait makes sure they are written before a
    // test reads them.
    made.get_future().wait();
  }

  static void TearDownTestSuite() {
    // GetMessageW returns 0 for WM_QUIT, which ends the loop; the join then waits for the windows
    // to be destroyed.
    PostThreadMessageW(ui_thread_id, WM_QUIT, 0, 0);
    ui_thread.join();
  }

  static HWND make(const wchar_t* title, DWORD extended, HWND owner, int show) {
    // Shifts each window by 30 pixels, the first at (100, 120) and the second at (130, 150), so
    // later windows leave the top-left corner of earlier ones uncovered.
    const int offset = 30 * made_count++;
    HWND window = CreateWindowExW(extended, kClass, title, WS_OVERLAPPEDWINDOW, 100 + offset, 120 + offset, 300, 200,
                                  owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, show);
    return window;
  }

  // The result points into list, so it is valid only while list lives unchanged; null means that
  // the window is not listed.
  static const WindowEntry* find(const std::vector<WindowEntry>& list, HWND window) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const WindowEntry& e) { return e.window == handle_of(window); });
    return it == list.end() ? nullptr : &*it;
  }

  // The window must be in the list: the position is a pointer difference, which has no meaning for
  // the null that find returns otherwise.
  static std::ptrdiff_t index(const std::vector<WindowEntry>& list, HWND window) {
    return find(list, window) - list.data();
  }

  static inline std::thread ui_thread;
  static inline DWORD ui_thread_id = 0;
  static inline int made_count = 0;
  static inline HWND shown{}, hidden{}, minimised{}, tool{}, no_activate{}, owned{}, owned_app{};
  std::shared_ptr<os::WindowSystem> system = os::desktop_window_system();
};

TEST_F(TestWindows, ListsEveryWindowWithTheFactsOfVisibleOnes) {
  const auto list = system->top_level_windows();
  for (HWND window : {shown, hidden, minimised, tool, no_activate, owned, owned_app}) {
    ASSERT_NE(window, nullptr);
    ASSERT_NE(find(list, window), nullptr) << "every top-level window is listed, hidden ones included";
  }
  // Hidden and minimised windows are listed with their handle alone.
  EXPECT_EQ(*find(list, hidden), WindowEntry::empty(handle_of(hidden)));
  EXPECT_EQ(*find(list, minimised), WindowEntry::empty(handle_of(minimised)));

  const WindowEntry& entry = *find(list, shown);
  EXPECT_EQ(entry.app, "corvanth-windows-tests");
  EXPECT_EQ(entry.class_name, "CorvanthWindowListTest");
  EXPECT_EQ(entry.title, "Shown");
  EXPECT_TRUE(entry.own_process);
  EXPECT_TRUE(entry.not_cloaked);
  EXPECT_EQ(entry.probe, WindowProbe{});
  // The visible frame lies between the client area and the whole window rectangle.
  ASSERT_TRUE(entry.frame);
  RECT outer{};
  GetWindowRect(shown, &outer);
  RECT client{};
  GetClientRect(shown, &client);
  // GetClientRect measures from the client area's own corner, so both corner points are moved to
  // screen coordinates before they are compared with the other rectangles.
  MapWindowPoints(shown, nullptr, reinterpret_cast<POINT*>(&client), 2);
  EXPECT_LE(outer.left, entry.frame->left);
  EXPECT_LE(entry.frame->left, client.left);
  EXPECT_LE(outer.top, entry.frame->top);
  EXPECT_LE(entry.frame->top, client.top);
  EXPECT_GE(outer.right, entry.frame->right);
  EXPECT_GE(entry.frame->right, client.right);
  EXPECT_GE(outer.bottom, entry.frame->bottom);
  EXPECT_GE(entry.frame->bottom, client.bottom);

  struct Case {
    const char* name;
    HWND window;
    bool app_window;
  };
  // Being a tool window, never activating or having an owner each rules a window out, but
  // WS_EX_APPWINDOW brings an owned one back in.
  for (const Case& c : {Case{"plain", shown, true}, Case{"tool window", tool, false},
                        Case{"never activated", no_activate, false}, Case{"owned", owned, false},
                        Case{"owned with its own button", owned_app, true}}) {
    EXPECT_EQ(find(list, c.window)->app_window, c.app_window) << c.name;
  }
}

TEST_F(TestWindows, ListsWindowsTopmostFirst) {
  // shown comes round twice so that, whatever the order at the start, the second and third rounds
  // each have to swap the two windows.
  for (HWND top : {shown, tool, shown}) {
    SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const HWND below = top == shown ? tool : shown;
    const auto list = system->top_level_windows();
    EXPECT_LT(index(list, top), index(list, below));
  }
}

TEST_F(TestWindows, ProbesRunOnWorkerThreadsAndWriteBack) {
  auto list = system->top_level_windows();
  std::vector<ProbeItem> items;
  for (HWND window : {shown, tool, owned, owned_app}) {
    const auto at = static_cast<std::size_t>(index(list, window));
    items.push_back({ProbeKind::Browser, at});
    items.push_back({ProbeKind::Password, at});
  }
  // Probing writes into list, so the comparison needs this copy. Every entry is compared, which
  // also catches a write to one that no item asked for.
  const auto before = list;
  probe_windows_parallel(*system, list, items);
  for (std::size_t i = 0; i < list.size(); ++i) {
    WindowEntry expected = before[i];
    // Without UI Automation no focused element can be read: counted as a password field.
    const bool asked = std::any_of(items.begin(), items.end(), [&](const ProbeItem& item) { return item.index == i; });
    if (asked) expected.focus_is_password = true;
    EXPECT_EQ(list[i], expected) << list[i].title;
  }
}

TEST_F(TestWindows, AProgramThatIsNotABrowserIsOrdinary) {
  EXPECT_TRUE(check_window_private(*system, handle_of(shown)));
  EXPECT_EQ(wait_verdict(later_private_window(system, handle_of(shown)), 60s), VerdictAnswer::No);
  const auto client = system->uia_client(kAutomationTimeout);
  EXPECT_EQ(app_user_model_id(*system, handle_of(shown), BrowserKind::Chromium, client.get()), WindowProbe{})
      << "no root view without UI Automation";
}

TEST_F(TestWindows, TheSnipVerdictSeesTheWindowsUnderTheBox) {
  const auto list = later_window_list(system);
  RECT rect{};
  GetWindowRect(shown, &rect);
  // A 10 by 10 box just inside the corner of shown: for a corner at (100, 120) it spans (110, 130)
  // to (120, 140), short of the next window at (130, 150).
  const ScreenRect box{rect.left + 10, rect.top + 10, rect.left + 20, rect.top + 20};
  EXPECT_EQ(wait_verdict(later_private_windows(system, list, box, {}), 60s), VerdictAnswer::No);
  // The list and the box are the same as before; only the program name is new, and it equals the
  // app name of the test's own windows.
  EXPECT_EQ(wait_verdict(later_private_windows(system, list, box, {"corvanth-windows-tests"}), 60s),
            VerdictAnswer::Yes)
      << "a listed program is private";
}

}  // namespace
