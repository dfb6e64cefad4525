// The window facts: class name, whole title and the program's image stem.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "os/win32/window_facts.h"
#include "selection/foreground.h"

namespace corvanth::os::win32 {
namespace {

TEST(WindowFacts, ClassTitleAndProgram) {
  std::wstring title = L"  ";
  for (int i = 0; i < 301; ++i) title += L'\u00e9';
  HWND window = CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window_class_name(window), "Static");
  const std::string whole = window_title(window);
  EXPECT_EQ(whole.size(), 2 + 301 * 2u);  // the whole title, UTF-8
  EXPECT_EQ(selection::short_title(whole).size(), 300 * 2u);
  EXPECT_EQ(window_process_name(window), "corvanth-windows-tests");
  DestroyWindow(window);
  // A window that is gone has no facts.
  EXPECT_EQ(window_class_name(window), "");
  EXPECT_EQ(window_title(window), "");
  EXPECT_EQ(window_process_name(window), "");
}

}  // namespace
}  // namespace corvanth::os::win32
