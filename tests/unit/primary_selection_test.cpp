// The freshness rule of PRIMARY as a quiet source.
#include <gtest/gtest.h>

#include "os/primary_selection.h"

namespace corvanth::os {
namespace {

TEST(PrimaryIsFresh, OwnerOfTheForegroundAndNewerThanTheGestureOrThePresses) {
  // The owner took PRIMARY at 5000, while the foreground window was active;
  // the foreground window's client owns it, and the gesture's button went
  // down at 4000.
  const PrimaryFacts fresh{42, 42, 5000, 4000, true, true};
  struct Case {
    const char* what;
    PrimaryFacts facts;
    bool gesture, shortcut;
  };
  const auto with = [&](auto change) {
    PrimaryFacts f = fresh;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"fresh", fresh, true, true},
      {"owned by another program", with([](auto& f) { f.owner_process = 7; }), false, false},
      {"owner's program unknown", with([](auto& f) { f.owner_process = f.foreground_process = 0; }), false, false},
      {"taken before the gesture began", with([](auto& f) { f.owner_since = 3500; }), false, true},
      {"taken in another window of the program", with([](auto& f) { f.taken_in_foreground = false; }), true, false},
      {"no button press seen", with([](auto& f) { f.gesture_began = 0; }), false, true},
      {"the foreground window is not the active one", with([](auto& f) { f.foreground_is_active = false; }), true,
       false},
      {"no owner change seen since the start", with([](auto& f) { f.owner_since = 0; }), false, false},
      {"taken at the very press", with([](auto& f) { f.owner_since = 4000; }), true, true},
      {"a press in the window after it was taken (deselected?)", with([](auto& f) { f.last_input = 5001; }), true,
       false},
      {"taken by the key that extended the selection", with([](auto& f) { f.last_input = 5000; }), true, true},
      // An owner that takes PRIMARY again as its selection ends (Emacs): the
      // press that may have ended it counts whatever the times say.
      {"taken again at a press that may deselect", with([](auto& f) {
         f.last_input = 5000;
         f.last_input_may_deselect = f.owner_retakes_on_deselect = true;
       }), true, false},
      {"taken again just after a click that may deselect", with([](auto& f) {
         f.last_input = 4990;
         f.last_input_may_deselect = f.owner_retakes_on_deselect = true;
       }), true, false},
      {"taken at a selecting press (Shift, a drag, a double click)", with([](auto& f) {
         f.last_input = 5000;
         f.owner_retakes_on_deselect = true;
       }), true, true},
      {"a press that may deselect, where the owner lets PRIMARY be", with([](auto& f) {
         f.last_input = 5000;
         f.last_input_may_deselect = true;
       }), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(primary_is_fresh(c.facts, ReadCause::Gesture), c.gesture) << c.what;
    EXPECT_EQ(primary_is_fresh(c.facts, ReadCause::Shortcut), c.shortcut) << c.what;
  }
}

// An owner that takes PRIMARY once and keeps it across its selections
// (mlterm): a selecting gesture of the mouse in the foreground window
// counts as a claim there at its press.
TEST(PrimaryIsFresh, ASelectingGestureInTheWindowIsANewClaim) {
  // The owner took PRIMARY at 3000 in another window; the last press in the
  // foreground window, at 6000, was a double click, and the gesture's
  // button went down then.
  PrimaryFacts kept{42, 42, 3000, 6000, false, true};
  kept.last_input = 6000;
  kept.last_input_selects = true;
  struct Case {
    const char* what;
    PrimaryFacts facts;
    bool gesture, shortcut;
  };
  const auto with = [&](auto change) {
    PrimaryFacts f = kept;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"a later selection of an owner that kept PRIMARY", kept, true, true},
      {"taken before the program started (no claim seen)", with([](auto& f) { f.owner_since = 0; }), true, true},
      {"the same press not a selecting one (a plain click)", with([](auto& f) { f.last_input_selects = false; }),
       false, false},
      {"a later gesture elsewhere began after it", with([](auto& f) { f.gesture_began = 6100; }), false, true},
      {"owned by another program", with([](auto& f) { f.owner_process = 7; }), false, false},
      {"the window is no longer the active one", with([](auto& f) { f.foreground_is_active = false; }), true, false},
      {"a claim after the gesture, in this window", with([](auto& f) {
         f.owner_since = 6200;
         f.taken_in_foreground = true;
       }), true, true},
      {"a claim after the gesture, in another window", with([](auto& f) { f.owner_since = 6200; }), true, false},
      {"Emacs: a drag or double click is no press that may deselect", with([](auto& f) {
         f.owner_retakes_on_deselect = true;
       }), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(primary_is_fresh(c.facts, ReadCause::Gesture), c.gesture) << c.what;
    EXPECT_EQ(primary_is_fresh(c.facts, ReadCause::Shortcut), c.shortcut) << c.what;
  }
}

}  // namespace
}  // namespace corvanth::os
