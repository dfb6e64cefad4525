#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "os/x11/atspi_application.h"

namespace corvanth::os::x11 {
namespace {

// A process is absent from the bus only when every application was listed
// and the process of each was told: anything the bus left untold might be
// the window's application, and a check of its focus then cannot be made.
TEST(AtspiApplication, AbsentOnlyWhenEveryApplicationWasTold) {
  using P = std::optional<std::uint32_t>;
  struct Case {
    const char* what;
    std::vector<P> processes;
    bool whole;
    std::uint32_t pid;
    AppPresence presence;
    std::size_t index;
  };
  const Case cases[] = {
      {"found", {P{10}, P{42}, P{7}}, true, 42, AppPresence::Found, 1},
      {"found though another's process went untold", {std::nullopt, P{42}}, true, 42, AppPresence::Found, 1},
      {"found in a cut listing", {P{42}}, false, 42, AppPresence::Found, 0},
      {"the first of two of one process", {P{42}, P{42}}, true, 42, AppPresence::Found, 0},
      {"absent", {P{10}, P{7}}, true, 42, AppPresence::Absent, 0},
      {"absent from an empty bus", {}, true, 42, AppPresence::Absent, 0},
      {"an untold process might be it", {P{10}, std::nullopt}, true, 42, AppPresence::Unknown, 0},
      {"a cut listing might hide it", {P{10}, P{7}}, false, 42, AppPresence::Unknown, 0},
      {"no process to match", {P{10}, P{7}}, true, 0, AppPresence::Unknown, 0},
      {"no process to match, one told 0", {P{0}}, true, 0, AppPresence::Unknown, 0},
  };
  for (const Case& c : cases) {
    const AppMatch match = match_application(c.processes, c.whole, c.pid);
    EXPECT_EQ(match.presence, c.presence) << c.what;
    if (c.presence == AppPresence::Found) {
      EXPECT_EQ(match.index, c.index) << c.what;
    }
  }
}

}  // namespace
}  // namespace corvanth::os::x11
