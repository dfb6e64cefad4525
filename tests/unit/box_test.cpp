// Which windows under a snipped box are probed, and the box's verdict.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "private_window/box.h"

namespace corvanth {
namespace {

// Checks the two halves of judging a snipped box: box_probe_jobs picks the windows worth probing,
// and box_has_private_window gives the verdict from the window list and whatever the probes filled
// in. Both count a window as under the box by its frame, and treat a window without a frame as
// under it. The tests build entries with shown, and pass them through probed where a probe is
// meant to have answered. Right and bottom edges are exclusive, so this box covers 100 to 199 on
// both axes.
constexpr ScreenRect kBox{100, 100, 200, 200};

// Leaves the probe part of the entry at its default, which the verdict tests rely on to mean a
// browser that was never probed.
WindowEntry shown(std::string app, std::string title, std::optional<ScreenRect> frame, bool app_window = true) {
  WindowEntry entry;
  entry.app = std::move(app);
  entry.title = std::move(title);
  entry.frame = frame;
  entry.not_cloaked = true;
  entry.app_window = app_window;
  return entry;
}

// Takes the entry by value and returns it, so a call can wrap shown inside a table row.
WindowEntry probed(WindowEntry entry, std::string root_name) {
  entry.probe.root_name = std::move(root_name);
  return entry;
}

TEST(Overlap, RectanglesThatOnlyTouchDoNotOverlap) {
  // Shares just the pixel at 100,100: this frame's last column and row are 100, the box's first.
  EXPECT_TRUE(overlaps({0, 0, 101, 101}, kBox));
  EXPECT_TRUE(overlaps({199, 199, 300, 300}, kBox));
  EXPECT_TRUE(overlaps({120, 120, 130, 130}, kBox));  // inside
  EXPECT_TRUE(overlaps({0, 0, 500, 500}, kBox));      // around
  // The frame's right edge equals the box's left edge, 100, but its last column is 99, so no pixel
  // is shared.
  EXPECT_FALSE(overlaps({0, 0, 100, 300}, kBox));     // left edge
  EXPECT_FALSE(overlaps({200, 0, 300, 300}, kBox));   // right edge
  EXPECT_FALSE(overlaps({0, 0, 300, 100}, kBox));     // top edge
  EXPECT_FALSE(overlaps({0, 200, 300, 300}, kBox));   // bottom edge
}

TEST(BoxProbeJobs, ProbesOnlyVisibleUnlistedBrowserAppWindowsUnderTheBox) {
  const std::vector<WindowEntry> list = {
      shown("chrome", "A - Google Chrome", ScreenRect{150, 150, 400, 400}),  // 0 probed
      shown("chrome", "B - Google Chrome", ScreenRect{0, 0, 100, 300}),      // touches: not under
      WindowEntry::empty(7),                                                 // hidden
      shown("firefox", "C \u2014 Mozilla Firefox", std::nullopt),           // 3 frameless: under
      shown("msedge", "D - Microsoft Edge", ScreenRect{0, 0, 500, 500}),     // listed
      shown("notepad", "E", ScreenRect{0, 0, 500, 500}),                     // not a browser
      shown("chrome", "F (Incognito)", ScreenRect{0, 0, 500, 500}),          // private by its title
      shown("chrome", "G", ScreenRect{0, 0, 500, 500}, false),               // owned, no taskbar button
      shown("chrome", "H", std::nullopt, false),                             // frameless, not an app window
      shown("Brave", "I - Brave", ScreenRect{199, 199, 201, 201}),           // 9 probed
  };
  // Each item holds a position in the list, not a count of browsers, so skipped entries leave
  // gaps. Entry 9 qualifies by one pixel, at 199,199, and its capitalised name still matches a
  // browser.
  const std::vector<ProbeItem> expected = {{ProbeKind::Browser, 0}, {ProbeKind::Browser, 3}, {ProbeKind::Browser, 9}};
  EXPECT_EQ(box_probe_jobs(list, kBox, {"msedge"}), expected);
  // Far from every frame, only the frameless application window is under the box.
  EXPECT_EQ(box_probe_jobs(list, ScreenRect{1000, 1000, 1100, 1100}, {"msedge"}),
            (std::vector<ProbeItem>{{ProbeKind::Browser, 3}}));
}

// An unprobed browser under the box counts as private, so a missing answer errs towards private.
// That includes windows box_probe_jobs passes over, such as an owned one. Being under the box is
// still required: the unprobed browser at x 200 only touches the edge and gives false. Listed
// programs match whatever their case, as WinWord does against winword.
TEST(BoxHasPrivateWindow, OneWindowAtATime) {
  struct Case {
    const char* name;
    WindowEntry entry;
    bool is_private;
  };
  const Case cases[] = {
      {"probed ordinary browser", probed(shown("chrome", "A - Chrome", ScreenRect{0, 0, 150, 150}), "A - Chrome"), false},
      {"browser never probed", shown("chrome", "A - Chrome", ScreenRect{0, 0, 150, 150}), true},
      {"owned browser window, unprobed", shown("chrome", "A - Chrome", ScreenRect{0, 0, 150, 150}, false), true},
      {"frameless unprobed browser", shown("chrome", "A - Chrome", std::nullopt, false), true},
      {"unprobed browser only touching", shown("chrome", "A - Chrome", ScreenRect{200, 0, 300, 300}), false},
      {"private title", probed(shown("chrome", "A (Incognito)", std::nullopt), "A (Incognito)"), true},
      {"listed program", shown("WinWord", "Doc", ScreenRect{0, 0, 500, 500}), true},
      {"listed program elsewhere", shown("winword", "Doc", ScreenRect{300, 300, 500, 500}), false},
      {"not a browser", shown("notepad", "Incognito notes", ScreenRect{0, 0, 500, 500}), false},
      {"hidden browser", WindowEntry::empty(9), false},
  };
  for (const Case& c : cases) {
    const std::vector<WindowEntry> list = {c.entry};
    EXPECT_EQ(box_has_private_window(list, kBox, {"winword"}), c.is_private) << c.name;
  }
}

TEST(BoxHasPrivateWindow, AnyPrivateWindowUnderTheBoxDecides) {
  const std::vector<WindowEntry> list = {
      probed(shown("chrome", "A - Chrome", ScreenRect{0, 0, 150, 150}), "A - Chrome"),
      shown("notepad", "B", ScreenRect{0, 0, 500, 500}),
      shown("firefox", "C \u2014 Mozilla Firefox", ScreenRect{180, 180, 220, 220}),  // no app id
  };
  // The third window decides: it is an unprobed browser whose frame, from 180 to 220, overlaps the
  // box.
  EXPECT_TRUE(box_has_private_window(list, kBox, {}));
  // Without the third window, a probed ordinary browser and a non-browser remain, and neither
  // makes the box private.
  EXPECT_FALSE(box_has_private_window(std::span(list).first(2), kBox, {}));
  EXPECT_FALSE(box_has_private_window({}, kBox, {}));
}

}  // namespace
}  // namespace corvanth
