// Threads that asked for their group's stop token end without writing into
// memory that is no longer theirs. mingw-w64's thread-local storage is freed
// at a thread's end before thread_local destructors run, so a thread_local
// with a destructor wrote into Wine's heap lists there; the lane runs this
// program with Wine's heap checks (freed blocks filled and checked), which
// end the run at such a write, and the heaps are validated here as well.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "parallel/thread_group.h"

namespace corvanth {
namespace {

bool heaps_whole() {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  if (count == 0 || count > 256) return false;
  for (DWORD i = 0; i < count; ++i)
    if (!HeapValidate(heaps[i], 0, nullptr)) return false;
  return true;
}

TEST(ThreadGroupWin32, ThreadsThatAskedForTheStopTokenEndWithTheHeapsWhole) {
  std::atomic<int> saw_the_group{0};
  {
    ThreadGroup group("token-test");
    for (int i = 0; i < 20; ++i)
      group.start([&] {
        if (this_thread_stop_token().stop_possible()) ++saw_the_group;
        sleep_unless_stopped(std::chrono::milliseconds(1));
      });
    group.stop_and_join();
  }
  EXPECT_EQ(saw_the_group.load(), 20);
  for (int i = 0; i < 20; ++i)
    std::thread([] { EXPECT_TRUE(sleep_unless_stopped(std::chrono::milliseconds(1))); }).join();
  EXPECT_TRUE(heaps_whole());
}

}  // namespace
}  // namespace corvanth
