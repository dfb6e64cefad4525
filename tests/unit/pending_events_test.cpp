// Events for a window whose page has not loaded: what is kept, in which
// order, and the bounds.
#include "bridge/pending_events.h"

#include <gtest/gtest.h>

namespace corvanth {
namespace {

using Kept = std::vector<std::pair<std::string, std::string>>;

// A newer event replaces the older one of its name and takes the newer place, so "player:show"
// moves from first to behind both activity lines. Activity lines are all kept in order, and the
// fetch answer is dropped.
TEST(PendingEvents, NewestWinsPerNameTheFeedKeepsItsLinesAndFetchAnswersGo) {
  PendingEvents pending;
  pending.keep("player:show", R"({"text":"first"})");
  pending.keep("activity", R"({"message":"one"})");
  pending.keep("player:preferences", "null");
  pending.keep("http:fetch", R"({"id":1,"end":true})");
  pending.keep("activity", R"({"message":"two"})");
  pending.keep("player:show", R"({"text":"second"})");
  pending.keep("player:preferences", "null");
  EXPECT_EQ(pending.take(), (Kept{{"activity", R"({"message":"one"})"},
                                  {"activity", R"({"message":"two"})"},
                                  {"player:show", R"({"text":"second"})"},
                                  {"player:preferences", "null"}}));
  // Taking hands the events over and leaves nothing behind for a second take.
  EXPECT_EQ(pending.size(), 0u);
  EXPECT_TRUE(pending.take().empty());
}

TEST(PendingEvents, Bounded) {
  PendingEvents pending;
  pending.keep("player:show", "1");
  for (std::size_t i = 0; i < 3 * PendingEvents::kMostOfOneName; ++i) pending.keep("activity", std::to_string(i));
  Kept kept = pending.take();
  ASSERT_EQ(kept.size(), PendingEvents::kMostOfOneName + 1);
  EXPECT_EQ(kept.front(), (std::pair<std::string, std::string>{"player:show", "1"}));  // older lines gave way, not it
  EXPECT_EQ(kept[1].second, std::to_string(2 * PendingEvents::kMostOfOneName));
  EXPECT_EQ(kept.back().second, std::to_string(3 * PendingEvents::kMostOfOneName - 1));

  // Each name is new, so the limit per name never applies and only the limit on the total can drop
  // events. The newest must survive.
  for (std::size_t i = 0; i < 2 * PendingEvents::kMostInAll; ++i) pending.keep("name-" + std::to_string(i), "x");
  kept = pending.take();
  ASSERT_EQ(kept.size(), PendingEvents::kMostInAll);
  EXPECT_EQ(kept.back().first, "name-" + std::to_string(2 * PendingEvents::kMostInAll - 1));
}

}  // namespace
}  // namespace corvanth
