// The lane's entry: GoogleTest plus the closing line the lane scripts read,
// or the crash child of crash_test.cpp when asked for it.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>

#include "crash_child.h"

namespace {

class ClosingLine : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest& unit) override {
    std::printf("%d passed, %d failed\n", unit.successful_test_count(), unit.failed_test_count());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int wide_count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
  if (wide && wide_count > 1 && std::wcscmp(wide[1], corvanth::wintest::kCrashChildFlag) == 0)
    return corvanth::wintest::crash_child_main(wide_count, wide);
  LocalFree(wide);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ClosingLine);
  return RUN_ALL_TESTS();
}
