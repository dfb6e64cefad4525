// Thread names as Linux keeps them: 15 bytes, never half a character.
#include "os/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace corvanth {
namespace {

using namespace std::string_literals;

// The name a fresh thread reads back after naming itself.
std::string named(const std::string& name) {
  std::string kept;
  // Naming happens on a thread made for it, so the test runner's own name stays as it was. The
  // join also makes the result ready to read.
  std::thread([&] {
    os::name_this_thread(name);
    char buffer[64] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) == 0) kept = buffer;
  }).join();
  return kept;
}

TEST(ThreadName, KeepsWhatFitsAndCutsOnACharacterBoundary) {
  struct Case {
    const char* name;
    std::string given, kept;
  };
  // The limit counts bytes, not characters. "corvanth-pool-" has 14 and the euro sign 3, together
  // 17, so the sign goes as a whole and 14 bytes remain. "corvanth-ab" has 11, and a four-byte
  // character fills it to exactly 15.
  const Case cases[] = {
      {"short", "corvanth-later", "corvanth-later"},
      {"exactly 15 bytes", "corvanth-worker", "corvanth-worker"},
      {"one byte too many", "corvanth-workers", "corvanth-worker"},
      {"a two-byte character before the cut", "corvanth-w\u00f6rker", "corvanth-w\u00f6rke"},
      {"a three-byte character crosses it", "corvanth-pool-\u20ac", "corvanth-pool-"},
      {"a four-byte character fits exactly", "corvanth-ab\U0001F600", "corvanth-ab\U0001F600"},
      {"a four-byte character crosses it", "corvanth-abc\U0001F600", "corvanth-abc"},
      {"a NUL ends the name", "abc\0def"s, "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(named(c.given), c.kept) << c.name;
}

}  // namespace
}  // namespace corvanth
