// What a loopback listener keeps of the connections it reads at once: where
// a line ends, its time limits, and who gives way to a newcomer.
#include "os/loopback_lines.h"

#include <gtest/gtest.h>

namespace corvanth::os {
namespace {

using namespace std::chrono_literals;
using Clock = PendingLines::Clock;

LoopbackLimits limits() {
  LoopbackLimits l;
  l.max_line = 10;
  l.quiet = 2s;
  l.per_connection = 3s;
  l.max_connections = 3;
  return l;
}

TEST(PendingLines, ALineEndsAtItsLineFeedItsLengthOrItsStreamsEnd) {
  const Clock::time_point t0{};
  PendingLines lines(limits());
  for (PendingLines::Handle h : {1, 2, 3}) EXPECT_EQ(lines.add(h, t0), std::nullopt);
  lines.received(1, "GET /", t0);
  lines.received(1, "x\nmore", t0);  // bytes after the line feed are not kept
  lines.received(2, "0123456789abc", t0);
  EXPECT_EQ(lines.room(2), 0u);
  lines.received(3, "half", t0);
  lines.ended(3);
  EXPECT_TRUE(lines.reading().empty());
  EXPECT_EQ(lines.take(), (std::pair<PendingLines::Handle, std::string>{1, "GET /x\n"}));
  EXPECT_EQ(lines.take(), (std::pair<PendingLines::Handle, std::string>{2, "0123456789"}));
  EXPECT_EQ(lines.take(), (std::pair<PendingLines::Handle, std::string>{3, "half"}));
  EXPECT_EQ(lines.take(), std::nullopt);
}

TEST(PendingLines, QuietAndDeadlineAndTheOldestGivesWay) {
  const Clock::time_point t0{};
  PendingLines lines(limits());
  lines.add(1, t0);  // sends nothing: out after 2 s of quiet
  lines.add(2, t0);  // trickles: out at its 3 s deadline
  EXPECT_EQ(lines.next_deadline(), t0 + 2s);
  for (auto at = t0 + 500ms; at < t0 + 3s; at += 500ms) {
    lines.received(2, "G", at);
    lines.expire(at);
    if (at < t0 + 2s) {
      EXPECT_EQ(lines.reading().size(), 2u);
    }
  }
  EXPECT_EQ(lines.reading(), (std::vector<PendingLines::Handle>{2}));
  EXPECT_EQ(lines.take(), (std::pair<PendingLines::Handle, std::string>{1, ""}));
  lines.expire(t0 + 3s);
  EXPECT_EQ(lines.take()->second, "GGGGG");

  lines.add(3, t0);
  lines.add(4, t0);
  lines.add(5, t0);
  EXPECT_EQ(lines.add(6, t0), std::optional<PendingLines::Handle>(3));
  EXPECT_EQ(lines.drop_oldest(), std::optional<PendingLines::Handle>(4));
  EXPECT_EQ(lines.take_all(), (std::vector<PendingLines::Handle>{5, 6}));
  EXPECT_EQ(lines.next_deadline(), std::nullopt);
}

}  // namespace
}  // namespace corvanth::os
