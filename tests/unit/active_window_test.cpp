// The active window as the watches of _NET_ACTIVE_WINDOW last read it, for
// other threads to answer without asking the X server (X11 backend).
#include <gtest/gtest.h>

#include "os/x11/window_facts.h"

namespace corvanth::os::x11 {
namespace {

// The counters are the process's own: each step below starts from a change of its own.
TEST(KnownActiveWindow, AnsweredOnlyWhileNoChangeCameAfterItsReading) {
  const std::uint64_t first = note_active_window_change();
  EXPECT_EQ(known_active_window(), std::nullopt) << "a change nobody has read yet";
  publish_active_window(0x400001, first);
  EXPECT_EQ(known_active_window(), std::optional<::Window>(0x400001));

  // Both watches hear of the next two changes; their readings land in any order.
  const std::uint64_t second = note_active_window_change();
  const std::uint64_t third = note_active_window_change();
  EXPECT_EQ(known_active_window(), std::nullopt);
  publish_active_window(0x400002, second);
  EXPECT_EQ(known_active_window(), std::nullopt) << "read before the last change";
  publish_active_window(0x400003, third);
  EXPECT_EQ(known_active_window(), std::optional<::Window>(0x400003));
  publish_active_window(0x400002, second);
  EXPECT_EQ(known_active_window(), std::optional<::Window>(0x400003)) << "a late, older reading stays behind";

  // No active window is an answer too.
  publish_active_window(None, note_active_window_change());
  EXPECT_EQ(known_active_window(), std::optional<::Window>(None));
}

}  // namespace
}  // namespace corvanth::os::x11
