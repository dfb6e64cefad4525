// UI Automation of another program's focused EDIT control through the
// interfaces declared in os/win32/uia_com.h. Where the system has no UI
// Automation COM client (Wine 8.0), the read must find nothing, quickly and
// without the password stop, so that the edit-control read comes next; the
// tests of the client itself then skip. Each test reads on a thread of its
// own, which joins the multithreaded apartment as the program's reading
// threads do.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <thread>

#include "edit_host.h"
#include "os/accessibility.h"
#include "os/win32/uia_com.h"
#include "os/clock.h"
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

// Whether this system offers UI Automation's COM client. Wine 8.0 does not:
// its uiautomationcore has the node functions but no class factory
// (CUIAutomation is not registered and DllGetClassObject is a stub), and
// its text-pattern functions are stubs.
bool has_com_client() {
  bool made = false;
  on_reading_thread([&] {
    ComPtr<IUIAutomation> automation;
    made = SUCCEEDED(CoCreateInstance(kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, kIidIUIAutomation,
                                      automation.put_void())) &&
           automation;
  });
  std::printf("UI Automation COM client: %s\n", made ? "present" : "absent");
  return made;
}

TEST(UiaWin32, WithoutTheComClientTheReadFindsNothingAndGoesOn) {
  EditHost host(L"EDIT", ES_MULTILINE, 10, 15);
  ASSERT_NE(host.control, nullptr);
  ASSERT_TRUE(comes_to_front(host.window));
  if (has_com_client()) GTEST_SKIP() << "this system has UI Automation's COM client";
  on_reading_thread([] {
    EXPECT_EQ(system_accessibility().focused_element(soon()), nullptr);
    // Not found, not the password stop: the edit control is tried next.
    EXPECT_EQ(selection::uia_selected_text(system_accessibility(), steady_clock()), selection::ReadAnswer::not_found());
  });
}

TEST(UiaWin32, TheTimeOutsOfTheAutomationObject) {
  if (!has_com_client()) GTEST_SKIP() << "no UI Automation COM client here (Wine 8.0)";
  on_reading_thread([] {
    ComPtr<IUIAutomation> automation;
    if (FAILED(CoCreateInstance(kClsidCUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, kIidIUIAutomation,
                                automation.put_void()))) {
      ASSERT_EQ(CoCreateInstance(kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, kIidIUIAutomation,
                                 automation.put_void()),
                S_OK);
    }
    ComPtr<IUIAutomation2> timeouts;
    if (FAILED(automation->QueryInterface(kIidIUIAutomation2, timeouts.put_void())) || !timeouts) {
      GTEST_SKIP() << "no IUIAutomation2: reads go on without time-outs";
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
  if (!has_com_client()) GTEST_SKIP() << "no UI Automation COM client here (Wine 8.0)";
  EditHost host(L"EDIT", ES_MULTILINE | ES_READONLY, 10, 15);
  EditHost password(L"EDIT", ES_PASSWORD, 0, 3);
  ASSERT_NE(host.control, nullptr);
  ASSERT_NE(password.control, nullptr);
  SetForegroundWindow(host.window);
  ASSERT_TRUE(comes_to_front(host.window));
  on_reading_thread([] {
    auto element = system_accessibility().focused_element(soon());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->class_name(soon()), "Edit");
    EXPECT_EQ(element->control_type(soon()), 50004);  // UIA_EditControlTypeId
    EXPECT_EQ(element->is_password(soon()), YesNo::No);
    EXPECT_EQ(element->writable(soon()), YesNo::No);
    EXPECT_EQ(selection::uia_selected_text(system_accessibility(), steady_clock()),
              selection::ReadAnswer::found("three", YesNo::No));
  });
  SetForegroundWindow(password.window);
  ASSERT_TRUE(comes_to_front(password.window));
  on_reading_thread([] {
    EXPECT_EQ(selection::uia_selected_text(system_accessibility(), steady_clock()), selection::ReadAnswer::stop());
  });
}

}  // namespace
}  // namespace corvanth::os
