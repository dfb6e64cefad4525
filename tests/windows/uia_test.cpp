// UI Automation under Wine: the interfaces declared in os/win32/uia_com.h
// against Wine's uiautomationcore (their slots and identifiers), and the
// accessibility read of another program's focused EDIT control. Each test
// runs on a thread of its own, which joins the multithreaded apartment as
// the program's reading threads do.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <thread>

#include "edit_host.h"
#include "os/accessibility.h"
#include "os/win32/uia_com.h"
#include "selection/accessible_read.h"

namespace corvanth::os {
namespace {

using namespace win32::uia;
using wintest::EditHost;

template <class Body>
void on_reading_thread(Body body) {
  std::thread thread([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    body();
    CoUninitialize();
  });
  thread.join();
}

Deadline soon() { return std::chrono::steady_clock::now() + std::chrono::milliseconds(400); }

bool comes_to_front(HWND window) {
  for (int i = 0; i < 100 && GetForegroundWindow() != window; ++i) Sleep(20);
  return GetForegroundWindow() == window;
}

TEST(UiaWin32, TheAutomationObjectAndItsTimeOuts) {
  on_reading_thread([] {
    ComPtr<IUIAutomation> automation;
    ASSERT_EQ(CoCreateInstance(kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, kIidIUIAutomation,
                               automation.put_void()),
              S_OK);
    ComPtr<IUIAutomation> automation8;
    const HRESULT made8 = CoCreateInstance(kClsidCUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, kIidIUIAutomation,
                                           automation8.put_void());
    std::printf("UIA under Wine: CUIAutomation8 %s\n", SUCCEEDED(made8) ? "made" : "not made");
    ComPtr<IUIAutomation2> timeouts;
    IUIAutomation* with_timeouts = automation8 ? automation8.get() : automation.get();
    if (FAILED(with_timeouts->QueryInterface(kIidIUIAutomation2, timeouts.put_void())) || !timeouts) {
      std::printf("UIA under Wine: no IUIAutomation2\n");
      return;
    }
    // The round trip shows the slots of the time-out properties.
    DWORD connection = 0, transaction = 0;
    EXPECT_EQ(timeouts->put_ConnectionTimeout(400), S_OK);
    EXPECT_EQ(timeouts->put_TransactionTimeout(321), S_OK);
    EXPECT_EQ(timeouts->get_ConnectionTimeout(&connection), S_OK);
    EXPECT_EQ(timeouts->get_TransactionTimeout(&transaction), S_OK);
    EXPECT_EQ(connection, 400u);
    EXPECT_EQ(transaction, 321u);
  });
}

TEST(UiaWin32, TheFocusedEditOfAnotherProgram) {
  EditHost host(L"EDIT", ES_MULTILINE, 10, 15);
  ASSERT_NE(host.control, nullptr);
  ASSERT_TRUE(comes_to_front(host.window));
  on_reading_thread([&] {
    auto element = system_accessibility().focused_element(soon());
    if (!element) {
      std::printf("UIA under Wine: no focused element\n");
      GTEST_SKIP() << "Wine's UI Automation gives no focused element";
    }
    const auto class_name = element->class_name(soon());
    const auto control_type = element->control_type(soon());
    const auto password = element->is_password(soon());
    const auto ranges = element->selected_ranges(soon());
    const auto writable = element->writable(soon());
    std::printf("UIA under Wine: focused element class '%s', control type %d, password %d, text %s, writable %d\n",
                class_name.c_str(), static_cast<int>(control_type), static_cast<int>(password),
                ranges ? "yes" : "no", static_cast<int>(writable));
    if (ranges && *ranges > 0) {
      const auto text = element->range_text(0, 65536, soon());
      std::printf("UIA under Wine: selected text '%s'\n", text ? text->c_str() : "(none)");
    }
  });
}

}  // namespace
}  // namespace corvanth::os
