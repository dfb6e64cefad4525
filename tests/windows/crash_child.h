#pragma once
// The test program doubles as the child that crash_test.cpp crashes: run
// with kCrashChildFlag as its first argument, it runs crash_child_main
// instead of the tests.

namespace corvanth::wintest {

inline constexpr const wchar_t* kCrashChildFlag = L"--crash-child";

// argv[2]: the folder for error-report.json; argv[3]: access-violation or abort.
int crash_child_main(int argc, wchar_t** argv);

}  // namespace corvanth::wintest
