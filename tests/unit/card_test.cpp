// The card: where it goes beside a point, and showing, hiding and closing
// it through a recording shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card/card.h"
#include "fakes/fake_shell.h"

namespace corvanth {
namespace {

using Lines = std::vector<std::string>;

// The card goes 8 below the point with its left edge on it, flips to the other side on an axis
// where it does not fit, and is then held inside the area. For a 380 by 250 card at 1700,900, 1700
// + 380 passes 1920, so x is 1700 - 380 = 1320; 908 + 250 passes 1040, so y is 900 - 8 - 250 =
// 642.
TEST(CardPosition, BelowAndBesideThePointInsideTheWorkArea) {
  const os::WorkArea area{0, 0, 1920, 1040};
  struct Case {
    std::optional<os::WorkArea> area;
    os::Point at, want;
    const char* why;
  } cases[] = {
      {area, {1000, 600}, {1000, 608}, "8 below the point"},
      {area, {1700, 900}, {1320, 642}, "no room right or below: flipped"},
      {os::WorkArea{-1920, 0, 1920, 1040}, {-100, 1030}, {-480, 772}, "a monitor left of the main one"},
      {os::WorkArea{-1920, 0, 1920, 1040}, {-5000, 10}, {-1920, 18}, "held inside"},
      {std::nullopt, {1700, 5000}, {1700, 5008}, "no area: no bounds"},
      {os::WorkArea{0, 0, 100, 100}, {50, 50}, {0, 0}, "larger than the area: its top-left corner"},
  };
  for (const Case& c : cases) EXPECT_EQ(card_position(c.area, c.at, 380, 250), c.want) << c.why;
}

TEST(Card, ShowsPlacedWithItsEventAndClosesHandingTheFocusBack) {
  fake::FakeShell shell;
  Lines calls;
  CardDesk desk{shell,
                [](os::Point) { return std::optional<os::WorkArea>(os::WorkArea{0, 0, 1920, 1040}); },
                [&calls] { calls.push_back("focus"); },
                [&calls] { calls.push_back("return focus"); },
                [&calls] { calls.push_back("forget"); }};
  show_card_picture(desk, 4, 1700, 900);
  EXPECT_TRUE(shell.taken_log().empty()) << "no card window: nothing";
  // The desk acts only once the shell has a window named card, and the outer size set next is what
  // the flip is worked out from.
  shell.handles.emplace("card", std::nullopt);
  shell.outer_sizes["card"] = {380, 250};
  show_card_picture(desk, 4, 1700, 900);
  EXPECT_EQ(shell.taken_log(), (Lines{"position card 1320,642", "emit card card:picture 4", "show card"}));
  show_card_notice(desk, RequiredNotice{"Corvanth needs an update", "Install it to go on.", "Update now", true}, 10, 10);
  EXPECT_EQ(shell.taken_log(),
            (Lines{"position card 10,18",
                   R"(emit card card:notice {"title":"Corvanth needs an update","text":"Install it to go on.","button":"Update now","busy":true})",
                   "show card"}));
  // Two entries for three show calls: the first, which found no window, did not run the focus
  // callback.
  EXPECT_EQ(calls, (Lines{"focus", "focus"}));
  calls.clear();
  // The focus is handed back only if the card is visible when it closes; hiding and forgetting
  // happen either way.
  shell.visible.insert("card");
  close_card(desk);
  EXPECT_EQ(calls, (Lines{"return focus", "forget"}));
  EXPECT_EQ(shell.taken_log(), (Lines{"hide card"}));
  // Its page reports the focus its hide took as one more close: nothing
  // is handed back a second time.
  shell.visible.erase("card");
  calls.clear();
  close_card(desk);
  EXPECT_EQ(calls, (Lines{"forget"}));
  EXPECT_EQ(shell.taken_log(), (Lines{"hide card"}));
}

}  // namespace
}  // namespace corvanth
