// Opening the player: the payload, the kept target and verdict, and which
// window calls a show makes.
#include <gtest/gtest.h>

#include "player/show.h"
#include "recording_shell.h"

namespace corvanth {
namespace {

// A text counts as replaceable when the target has a nonzero window and its answer is not No.
// Unknown is enough, so a target that could not be judged still offers the replacement.
TEST(MakeShowText, Replaceable) {
  struct Case {
    std::optional<PasteTarget> target;
    bool replaceable;
  } cases[] = {
      {PasteTarget{5, std::nullopt, YesNo::Unknown}, true},
      {PasteTarget{5, 6, YesNo::Yes}, true},
      {PasteTarget{5, 6, YesNo::No}, false},
      {PasteTarget{0, 6, YesNo::Yes}, false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(make_show_text("t", "winword", "", c.target, nullptr).replaceable, c.replaceable);
  ShowText snip = make_show_text("t", "", "", std::nullopt, nullptr);
  EXPECT_EQ(snip.app_name, "");
  // A known program name is turned into a display name, while one like gedit in the next test is
  // passed on as it is.
  EXPECT_EQ(make_show_text("t", "winword", "", std::nullopt, nullptr).app_name, "Word");
}

struct ShowFixture {
  Player player;
  RecordingShell shell;
  PlayerWindow window{player, shell};
};

TEST(ShowPlayer, FirstShowOfAHiddenWindow) {
  ShowFixture f;
  f.shell.set_outer_size({60, 60});  // the bubble, last time
  // The window goes 8 pixels below the given point, 212 + 8 = 220, but the placement keeps the
  // point itself, so a later fit can start from the selection again.
  show_player(f.window, make_show_text("Hi \"you\"", "gedit", "notes", PasteTarget{7, 8, YesNo::Yes}, decided_verdict(false)),
              100, 212);
  ASSERT_EQ(f.shell.raw().size(), 1u);
  // The payload is compared as raw text, so key order and escaping count too. The number 1 marks
  // this as the player's first show.
  EXPECT_EQ(f.shell.raw()[0],
            R"({"text":"Hi \"you\"","app":"gedit","appName":"gedit","title":"notes","replaceable":true,"selection":1})");
  EXPECT_EQ(f.shell.sent()[0].label, "player");
  EXPECT_EQ(f.shell.sent()[0].event, "player:show");
  // The size is set before the position, and the show waits for the page's painted word or 250 ms,
  // whichever comes first.
  EXPECT_EQ(f.shell.window_calls(),
            (std::vector<std::string>{"resize player 400 640", "move player 100 220",
                                      "show player once painted, 250 ms at most", "focus player"}));
  EXPECT_EQ(f.player.placement.get(), Placement::at_selection(100, 212));
  EXPECT_TRUE(f.player.shown.get());
  EXPECT_EQ(paste_target(f.player)->window, 7u);
}

// A hidden window is sized once: a card-wide one keeps its size (the page
// fits it to the new content); any other gets the full card size, in
// physical pixels.
TEST(ShowPlayer, HiddenWindowIsResizedOnlyWhenNotCardWide) {
  // Card-wide means 400 times the scale: at 2.0 a width of 800 passes and 400 does not. The bubble
  // flag forces a resize even at the right width, as in the second case. The gap of 8 below the
  // point stays the same at each scale.
  struct Case {
    double scale;
    std::pair<std::int32_t, std::int32_t> size;
    bool bubble;
    std::vector<std::string> calls;
  } cases[] = {
      {1.0, {400, 273}, false, {"move player 10 28"}},
      {1.0, {400, 60}, true, {"resize player 400 640", "move player 10 28"}},
      {2.0, {800, 546}, false, {"move player 10 28"}},
      {2.0, {400, 640}, false, {"resize player 800 1280", "move player 10 28"}},
      {1.5, {80, 80}, false, {"resize player 600 960", "move player 10 28"}},
  };
  for (const Case& c : cases) {
    ShowFixture f;
    f.shell.scale = c.scale;
    f.shell.set_outer_size(c.size);
    f.player.bubble.set(c.bubble);
    show_player(f.window, make_show_text("a", "", "", std::nullopt, nullptr), 10, 20);
    auto calls = f.shell.window_calls();
    // Cutting two entries relies on each show ending with exactly those calls.
    calls.resize(calls.size() - 2);  // the show and the focus
    EXPECT_EQ(calls, c.calls) << c.scale << " " << c.size.first << "x" << c.size.second;
  }
}

TEST(ShowPlayer, VisibleWindowMovesOnlyWhenNotPinned) {
  ShowFixture f;
  f.shell.set_visible("player", true);
  show_player(f.window, make_show_text("a", "", "", std::nullopt, nullptr), 10, 20);
  EXPECT_EQ(f.shell.window_calls(),
            (std::vector<std::string>{"move player 10 28", "show player once painted, 250 ms at most", "focus player"}));

  ShowFixture pinned;
  pinned.shell.set_visible("player", true);
  pinned.player.pinned.set(true);
  // A placement unlike the one a show would set makes it visible that a pinned window keeps its
  // own; the text is still sent.
  pinned.player.placement.set(Placement::restore(1, 2));
  show_player(pinned.window, make_show_text("a", "", "", std::nullopt, nullptr), 10, 20);
  EXPECT_EQ(pinned.shell.window_calls(),
            (std::vector<std::string>{"show player once painted, 250 ms at most", "focus player"}));
  EXPECT_EQ(pinned.player.placement.get(), Placement::restore(1, 2));
  EXPECT_EQ(pinned.shell.sent().size(), 1u);
}

// Privacy is the default answer: only a verdict of false, already decided and belonging to the
// latest number, lifts it.
TEST(SelectionPrivate, OnlyTheCurrentShowDecidedNotPrivateIsNot) {
  ShowFixture f;
  auto pending = Deferred<bool>::pending();
  Finisher<bool> finisher(pending);
  show_player(f.window, make_show_text("a", "", "", std::nullopt, decided_verdict(false)), 0, 0);
  EXPECT_FALSE(selection_private(f.player, 1));
  EXPECT_TRUE(selection_private(f.player, 2)) << "an unknown number";
  show_player(f.window, make_show_text("b", "", "", std::nullopt, decided_verdict(true)), 0, 0);
  // Show 1 was decided not private, but a newer show has replaced it, so its verdict no longer
  // counts.
  EXPECT_TRUE(selection_private(f.player, 1)) << "the previous show";
  EXPECT_TRUE(selection_private(f.player, 2));
  show_player(f.window, make_show_text("c", "", "", std::nullopt, nullptr), 0, 0);
  EXPECT_TRUE(selection_private(f.player, 3)) << "no verdict";
  // Numbers come from one counter shared with the three shows above, so this is the fourth.
  EXPECT_EQ(remember_selection(f.player, std::nullopt, pending), 4u);
  EXPECT_TRUE(selection_private(f.player, 4, std::chrono::milliseconds(10))) << "still pending at the deadline";
  // Finishing the verdict resolves the pending value that selection 4 already holds, so the same
  // question now gets a different answer.
  finish_verdict(std::move(finisher), false);
  EXPECT_FALSE(selection_private(f.player, 4, std::chrono::milliseconds(10)));
  // An Ask show makes every number stale and forgets the paste target.
  f.player.paste_target.set(PasteTarget{1, std::nullopt, YesNo::Yes});
  show_player_ask(f.window, R"({"generation":1})", 5, 6);
  EXPECT_TRUE(selection_private(f.player, 4));
  EXPECT_TRUE(selection_private(f.player, 5));
  EXPECT_EQ(paste_target(f.player), std::nullopt);
  EXPECT_EQ(f.shell.sent().back().event, "player:ask");
  EXPECT_EQ(f.shell.raw().back(), R"({"generation":1})");
}

}  // namespace
}  // namespace corvanth
