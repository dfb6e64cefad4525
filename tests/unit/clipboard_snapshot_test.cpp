/*
 * Saves the user's clipboard into a snapshot and writes it back, against a fake clipboard and a
 * fake clock, so waits and slow reads can be measured exactly. A snapshot opens the clipboard with
 * retries, reads the planned formats within a size budget, and closes it before returning.
 * Restoring empties the clipboard, then writes the entries and, under the Windows rules, the
 * markers. The strict flag decides whether too much data or time ends the snapshot with a problem
 * or is tolerated.
 */
#include <gtest/gtest.h>

#include "fakes/fake_clipboard.h"
#include "selection/clipboard_snapshot.h"

namespace corvanth::selection {
namespace {

using namespace std::chrono_literals;
using os::fake::FakeFormat;

constexpr std::size_t MiB = 1024 * 1024;

}  // namespace

// This stands outside the unnamed namespace, in the one ClipboardEntry belongs to, because gtest
// finds it by argument-dependent lookup. It prints the size and not the bytes, which may be binary
// and long.
void PrintTo(const ClipboardEntry& e, std::ostream* os) {
  *os << "{" << e.format << ", kind " << int(e.kind) << ", " << e.data.size() << " bytes}";
}

namespace {

// The clipboard is built from the clock, and members are built in the order they are declared, so
// the clock must stay first.
struct Fixture {
  os::fake::FakeClock clock;
  os::fake::FakeClipboard clipboard{clock};
};

std::vector<ClipboardFormat> formats_of(const ClipboardSnapshot& s) {
  std::vector<ClipboardFormat> out;
  for (const auto& e : s.entries) out.push_back(e.format);
  return out;
}

TEST(OpenClipboard, TenAttemptsTwentyMillisecondsApart) {
  Fixture f;
  // Nine failures, each followed by a 20 ms sleep, make 180 ms; the tenth attempt gets in.
  f.clipboard.busy_opens = 9;
  EXPECT_TRUE(open_clipboard(f.clipboard, f.clock));
  EXPECT_EQ(f.clock.elapsed(), 180ms);
  // On success the clipboard is left open, and closing it falls to the caller.
  f.clipboard.close();

  Fixture busy;
  busy.clipboard.always_busy = true;
  EXPECT_FALSE(open_clipboard(busy.clipboard, busy.clock));
  EXPECT_EQ(busy.clipboard.calls.size(), 10u);
  EXPECT_EQ(busy.clock.elapsed(), 200ms);  // the tenth failure sleeps too
}

TEST(SnapshotClipboard, SavesWhatCanBeReadAndClosesOnEveryWayOut) {
  Fixture f;
  // The last field, true, makes the read of Broken fail. Neither that nor the empty format spoils
  // a strict snapshot: both are left out and the rest is kept.
  f.clipboard.put({{13, "", std::string("h\0i\0\0\0", 6)},
                   {0xC001, "HTML Format", "<b>x</b>"},
                   {0xC002, "Empty", ""},
                   {0xC003, "Broken", "zz", {}, 0ms, true},
                   {0xC004, "MSDEVColumnSelect", "ignored"},
                   {14, "", "EMF bits"}});
  auto result = snapshot_clipboard(f.clipboard, f.clock, true);
  ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(result));
  const auto& s = std::get<ClipboardSnapshot>(result);
  EXPECT_EQ(s.entries, (std::vector<ClipboardEntry>{{13, FormatKind::Bytes, std::string("h\0i\0\0\0", 6)},
                                                    {0xC001, FormatKind::Bytes, "<b>x</b>"},
                                                    {0xC004, FormatKind::Placeholder, ""},
                                                    {14, FormatKind::EnhancedMetafile, "EMF bits"}}));
  EXPECT_FALSE(f.clipboard.is_open());
  // The placeholder's data is never read.
  EXPECT_EQ(std::count(f.clipboard.calls.begin(), f.clipboard.calls.end(), "read " + std::to_string(0xC004)), 0);

  Fixture busy;
  busy.clipboard.always_busy = true;
  EXPECT_EQ(std::get<CaptureProblem>(snapshot_clipboard(busy.clipboard, busy.clock, false)), CaptureProblem::Nothing);
}

TEST(SnapshotClipboard, BudgetStrictStopsLooseSkips) {
  Fixture f;
  f.clipboard.put({{0xC001, "A", "", 100 * MiB},
                   {0xC002, "B", "", 60 * MiB},  // would pass 128 MiB after A
                   {0xC003, "C", "", 28 * MiB},  // exactly fills it
                   {0xC004, "D", "", 1}});
  // A and B together make 160 MiB, over the budget of 128, so strict gives up.
  EXPECT_EQ(std::get<CaptureProblem>(snapshot_clipboard(f.clipboard, f.clock, true)), CaptureProblem::TooBig);
  EXPECT_FALSE(f.clipboard.is_open());

  auto loose = snapshot_clipboard(f.clipboard, f.clock, false);
  ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(loose));
  // Loose passes over B without charging for it, so C brings the total to exactly 128 MiB, which
  // is still allowed, and the one byte of D is then too much.
  EXPECT_EQ(formats_of(std::get<ClipboardSnapshot>(loose)), (std::vector<ClipboardFormat>{0xC001, 0xC003}));
}

TEST(SnapshotClipboard, MetafileWhoseBitsFailStillCostsItsSize) {
  Fixture f;
  // The 100 MiB that could not be read plus 40 make 140, over 128; if the failed read were free,
  // the 40 alone would fit.
  f.clipboard.put({{14, "", "", 100 * MiB, 0ms, true}, {0xC001, "A", "", 40 * MiB}});
  EXPECT_EQ(std::get<CaptureProblem>(snapshot_clipboard(f.clipboard, f.clock, true)), CaptureProblem::TooBig);
}

TEST(SnapshotClipboard, StrictGivesUpAfterOneSecond) {
  struct Case {
    std::chrono::milliseconds first_read;
    bool strict;
    bool too_slow;
  };
  // Only more than a second is too slow: 1000 ms is still in time, 1001 is not, and loose mode
  // accepts even 5000.
  for (const Case c : {Case{1000ms, true, false}, Case{1001ms, true, true}, Case{5000ms, false, false}}) {
    Fixture f;
    f.clipboard.put({{0xC001, "A", "a", {}, c.first_read}, {0xC002, "B", "b"}});
    auto result = snapshot_clipboard(f.clipboard, f.clock, c.strict);
    EXPECT_EQ(std::holds_alternative<CaptureProblem>(result), c.too_slow) << c.first_read.count();
    if (c.too_slow) {
      EXPECT_EQ(std::get<CaptureProblem>(result), CaptureProblem::TooSlow);
    } else {
      EXPECT_EQ(std::get<ClipboardSnapshot>(result).entries.size(), 2u);
    }
    EXPECT_FALSE(f.clipboard.is_open());
  }
  // The second covers the whole snapshot: a slow last format is too slow as
  // well, and every transfer is held to it (an owner that trickles its data
  // makes steady progress, which alone would not stop it).
  Fixture last;
  last.clipboard.put({{0xC001, "A", "a", {}, 3000ms}});
  EXPECT_EQ(std::get<CaptureProblem>(snapshot_clipboard(last.clipboard, last.clock, true)), CaptureProblem::TooSlow);
  // Strict sets a 1000 ms limit on the reads and lifts it again with nullopt, so it does not stay
  // on the clipboard after the snapshot.
  EXPECT_EQ(last.clipboard.read_limits, (std::vector<std::optional<std::chrono::milliseconds>>{1000ms, std::nullopt}));
  Fixture lenient;
  lenient.clipboard.put({{0xC001, "A", "a", {}, 3000ms}});
  EXPECT_TRUE(std::holds_alternative<ClipboardSnapshot>(snapshot_clipboard(lenient.clipboard, lenient.clock, false)));
  EXPECT_TRUE(lenient.clipboard.read_limits.empty());
}

TEST(RestoreClipboard, WritesEveryEntryThenTheMarkers) {
  Fixture f;
  ClipboardSnapshot s{{{13, FormatKind::Bytes, std::string("t\0", 2)},
                       {0xC004, FormatKind::Placeholder, ""},
                       {14, FormatKind::EnhancedMetafile, "EMF"}}};
  ASSERT_TRUE(restore_clipboard(f.clipboard, f.clock, s));
  ASSERT_EQ(f.clipboard.contents.size(), 6u);
  EXPECT_EQ(f.clipboard.contents[0].data, std::string("t\0", 2));
  // A placeholder has no saved data, so a single zero byte is written to make the format present
  // again.
  EXPECT_EQ(f.clipboard.contents[1].data, std::string(1, '\0'));
  EXPECT_EQ(f.clipboard.contents[2].data, "EMF");
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(f.clipboard.contents[i].data, std::string(4, '\0'));
  EXPECT_EQ(f.clipboard.calls.front(), "open");
  // Emptying must come before the writes: on Windows it clears the old formats and makes the
  // opener the owner.
  EXPECT_EQ(f.clipboard.calls[1], "empty");
  EXPECT_EQ(f.clipboard.calls.back(), "close");

  // Refused writes are skipped and the rest still tried.
  Fixture refused;
  refused.clipboard.refuse_writes = true;
  EXPECT_TRUE(restore_clipboard(refused.clipboard, refused.clock, s));
  // The six tries are the three entries and the three markers; their refusal does not make the
  // restore return false.
  EXPECT_EQ(std::count_if(refused.clipboard.calls.begin(), refused.clipboard.calls.end(),
                          [](const std::string& c) { return c.rfind("set ", 0) == 0; }),
            6);
}

// X11: the protocol targets the user's owner named are named again (and
// never read), and no marker joins the user's targets; for an owner that
// named none, none is asked (the backend still names TARGETS, which it answers).
TEST(RestoreClipboard, X11PutsBackExactlyTheUsersTargets) {
  struct Case {
    std::vector<FakeFormat> owner;
    std::vector<std::string> restore_calls;
  };
  const Case cases[] = {
      {{{302, "TIMESTAMP", ""}, {300, "TARGETS", ""}, {304, "UTF8_STRING", "words"}, {301, "MULTIPLE", ""}},
       {"open", "empty", "set 304", "name 302 300 301", "close"}},
      {{{304, "UTF8_STRING", "words"}}, {"open", "empty", "set 304", "name", "close"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.clipboard.rules_as = os::ClipboardRules::X11;
    f.clipboard.put(c.owner);
    auto snapshot = std::get<ClipboardSnapshot>(snapshot_clipboard(f.clipboard, f.clock, true));
    // The protocol targets are not among the entries: the snapshot carries them apart, and the one
    // read is for 304.
    EXPECT_EQ(formats_of(snapshot), (std::vector<ClipboardFormat>{304}));
    EXPECT_EQ(std::count_if(f.clipboard.calls.begin(), f.clipboard.calls.end(),
                            [](const std::string& call) { return call.starts_with("read"); }),
              1);
    // Cleared so that the comparison below sees the restore's calls alone. The names go back after
    // the data and in the owner's order, 302 300 301.
    f.clipboard.calls.clear();
    ASSERT_TRUE(restore_clipboard(f.clipboard, f.clock, std::move(snapshot)));
    EXPECT_EQ(f.clipboard.calls, c.restore_calls);
  }
}

TEST(RestoreClipboard, EmptySnapshotEmptiesWithoutMarkers) {
  Fixture f;
  f.clipboard.put({{13, "", "x\0"}});
  // An empty clipboard comes back empty: markers would themselves be contents the user did not
  // have.
  ASSERT_TRUE(restore_clipboard(f.clipboard, f.clock, {}));
  EXPECT_TRUE(f.clipboard.contents.empty());
}

TEST(RestoreClipboard, BusyClipboardWritesNothing) {
  Fixture f;
  f.clipboard.put({{13, "", "mine"}});
  f.clipboard.always_busy = true;
  // The open fails before anything is emptied, so what is on the clipboard survives.
  EXPECT_FALSE(restore_clipboard(f.clipboard, f.clock, {{{13, FormatKind::Bytes, "saved"}}}));
  EXPECT_EQ(f.clipboard.contents.front().data, "mine");
}

}  // namespace
}  // namespace corvanth::selection
