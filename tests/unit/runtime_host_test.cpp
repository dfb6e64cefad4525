// Which image names are runtimes that host many programs, so that the
// window's WM_CLASS names the program instead (X11 backend).
#include <gtest/gtest.h>

#include "os/x11/window_facts.h"

namespace corvanth::os::x11 {
namespace {

TEST(IsRuntimeHost, GenericRuntimesOnlyInAnyCase) {
  for (const char* host : {"mono", "mono-sgen", "Mono-SGen64", "java", "javaw", "dotnet", "node", "nodejs", "electron",
                           "gjs", "python", "python3", "python3.11", "pypy3", "ruby", "perl"}) {
    EXPECT_TRUE(is_runtime_host(host)) << host;
  }
  for (const char* program : {"keepassxc", "KeePass2", "chromium", "pythonista", "python-x", "nodepad", "javascript",
                              "", "firefox-esr"}) {
    EXPECT_FALSE(is_runtime_host(program)) << program;
  }
}

}  // namespace
}  // namespace corvanth::os::x11
