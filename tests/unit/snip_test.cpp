// The screen snip with fake monitors, pictures, hotkeys and shell: opening
// (overlays in monitor order, Esc, the watchdog), the box maths, the picked
// picture on its way to the card and the player, cancelling, an older snip
// that must not touch a newer one's overlays, and the freeze answers.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "capture/encode.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_hotkeys.h"
#include "fakes/fake_monitors.h"
#include "fakes/fake_pictures.h"
#include "fakes/fake_shell.h"
#include "snip/freeze.h"
#include "snip/snip.h"

namespace corvanth {
namespace {

using Lines = std::vector<std::string>;
// A chord is equal to this one only with the four parts alike, so comparing a registration with it
// also proves that Esc was asked for without modifiers.
const os::Chord kEsc{os::kEscapeKey, false, false, false};

// A box is turned to run left to right and top to bottom, scaled, widened outwards to whole pixels
// and then cut to a 200 by 100 picture. For x 10.3, width 20 at 1.5 the left edge is floor(15.45)
// = 15 and the right edge ceil(45.45) = 46, giving 31 columns. Not-a-number and infinite inputs
// are refused, while finite ones that overflow on the way are still cut to the picture: in the
// last row the right edge grows past the largest double and ends at 200.
TEST(BoxCrop, MapsLogicalBoxesToThePicturesPixels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x, y, width, height, scale;
    std::optional<PixelRect> want;
    const char* why;
  } cases[] = {
      {10, 20, 100, 50, 1, PixelRect{10, 20, 100, 50}, "plain"},
      {110, 70, -100, -50, 1, PixelRect{10, 20, 100, 50}, "drawn from bottom-right: the same pixels"},
      {10.3, 0, 20, 10, 1.5, PixelRect{15, 0, 31, 15}, "scale 1.5: floor(15.45) to ceil(45.45)"},
      {0, 0, 5.9, 50, 1, std::nullopt, "5.9 wide is too small"},
      {0, 0, 6, 6, 1, PixelRect{0, 0, 6, 6}, "6 is enough"},
      {0, 0, 50, -5.9, 1, std::nullopt, "5.9 high, drawn upwards"},
      {180, 90, 100, 100, 1, PixelRect{180, 90, 20, 10}, "cut at the monitor's edge"},
      {-50, -50, 80, 80, 1, PixelRect{0, 0, 30, 30}, "past the top-left edge"},
      {300, 10, 20, 20, 1, std::nullopt, "wholly outside"},
      {0, 0, 0, 0, 1, std::nullopt, "a click"},
      {0, 0, 50, 50, 0, std::nullopt, "scale 0"},
      {0, 0, 50, 50, -1, std::nullopt, "negative scale"},
      {0, 0, 50, 50, nan, std::nullopt, "scale not a number"},
      {nan, 0, 50, 50, 1, std::nullopt, "x not a number"},
      {0, 0, inf, 50, 1, std::nullopt, "infinite width"},
      {1e308, 1e308, 1e308, 1e308, 1, std::nullopt, "huge: outside"},
      {-1e308, -1e308, 1e308, 1e308, 1, std::nullopt, "huge the other way"},
      {-1e308, -1e308, 1.5e308, 1.5e308, 1e10, PixelRect{0, 0, 200, 100}, "huge over everything: the whole picture"},
  };
  // The picture size is the same for each row, so a crop that reaches the edge ends at column 200
  // or row 100: 180 + 100 is cut to 200, which leaves 20 columns.
  for (const Case& c : cases)
    EXPECT_EQ(box_crop(c.x, c.y, c.width, c.height, c.scale, 200, 100), c.want) << c.why;
}

// Kilobytes are whole units of 1024 rounded down, so 2047 bytes read as 1 KB and 1023 as 0 KB. A
// snip for which no overlay reported its picture has no shown time and gets a question mark
// instead of a number.
TEST(PictureReady, TheLineNamesSizesAndTimes) {
  EXPECT_EQ(picture_ready_line(31, 15, 2047, 4, 95, 2),
            "Picture ready: 31\u00d715 pixels, 1 KB. Screen frozen in 4 ms, shown in 95 ms, cropped in 2 ms.");
  EXPECT_EQ(picture_ready_line(1, 1, 1023, 0, std::nullopt, 0),
            "Picture ready: 1\u00d71 pixels, 0 KB. Screen frozen in 0 ms, shown in ? ms, cropped in 0 ms.");
  EXPECT_EQ(picture_message_json(7, "image/png", "QUJD", true),
            R"({"generation":7,"mimeType":"image/png","base64":"QUJD","private":true})");
}

// Two monitors: the main one at scale 1, a smaller one to its left at 1.5.
struct SnipTest : ::testing::Test {
  fake::FakeShell shell;
  os::fake::FakeMonitors monitors;
  os::fake::FakeScreenPictures pictures;
  os::fake::FakeHotkeys hotkeys;
  os::fake::FakeClock clock;
  AppState state;
  Snip snip;
  // Bodies handed to the desk's thread starter wait here in start order and run only when a test
  // asks. Clearing the queue therefore drops a watchdog, and moving one body out lets a test run
  // it late.
  std::deque<std::function<void()>> threads;
  Lines calls;  // pill, card and player steps, in order

  SnipTest() {
    // The main monitor's second rectangle is 10 pixels shorter than its first, so a snip that
    // covered only the second would show up as 160x90 in the logs. The other monitor has a
    // negative left edge and a scale of 1.5, which exposes any mix-up of screen, picture and
    // logical coordinates.
    monitors.list = {os::Monitor{{0, 0, 160, 100}, {0, 0, 160, 90}, 1.0},
                     os::Monitor{{-120, 10, 120, 60}, {-120, 10, 120, 60}, 1.5}};
    // Events are ignored here: the tests check which chord is registered and call the cancel
    // functions themselves instead of pressing Esc.
    hotkeys.on_event([](const os::HotkeyEvent&) {});
  }

  // Builds a new desk on each call, yet each works on the fixture's one snip and one call list, so
  // a snip opened through one desk can be finished or cancelled through the next. The callbacks
  // capture the fixture, so a desk must not outlive the test.
  SnipDesk desk() {
    return {snip,
            state,
            shell,
            monitors,
            pictures,
            hotkeys,
            clock,
            [this] { return calls.push_back("modifiers"), true; },
            [] { return Deferred<std::vector<WindowEntry>>::ready({}); },
            [this](PendingWindowList list, os::ScreenRect box, ListedApps) {
              // Records the box as left, top, right, bottom in screen pixels, not as a size. The
              // verdict is yes only when no window list came with the box, so a snip that passes
              // its list on gets a no.
              calls.push_back("verdict for " + std::to_string(box.left) + "," + std::to_string(box.top) + "," +
                              std::to_string(box.right) + "," + std::to_string(box.bottom));
              return decided_verdict(!list);
            },
            [this] { calls.push_back("hide pill"); },
            [this] {
              // Hiding the card also forgets the picked box. A caller that still needs the box's
              // position afterwards, as picture_read does for the player, has to take it before
              // this step.
              calls.push_back("hide card");
              forget_picked(snip);
            },
            [this](std::uint64_t g, std::int32_t x, std::int32_t y) {
              calls.push_back("card " + std::to_string(g) + " at " + std::to_string(x) + "," + std::to_string(y));
            },
            [this](std::string_view label) { calls.push_back("focus " + std::string(label)); },
            [this](std::string_view label) { calls.push_back("return focus " + std::string(label)); },
            [this](ShowText show, std::int32_t x, std::int32_t y) {
              // The suffix is added only for replaceable text, so an expected line without it also
              // checks that the flag was off.
              calls.push_back("player \"" + show.text + "\" at " + std::to_string(x) + "," + std::to_string(y) +
                              (show.replaceable ? " replaceable" : ""));
            },
            [] { return std::string("Ctrl+Alt+G"); },
            [this](std::function<void()> body) { threads.push_back(std::move(body)); }};
  }

  // Runs the threads started so far (the watchdog sleeps on the fake clock).
  void run_threads() {
    // Runs the bodies on the test's own thread, one after another. A body may start further
    // threads: they join the queue and are run before this returns.
    while (!threads.empty()) {
      // The body is moved out and its slot removed before it runs, because it may itself add to
      // the queue.
      auto body = std::move(threads.front());
      threads.pop_front();
      body();
    }
  }
  // Reading the list also empties it, so each expectation covers just the steps since the previous
  // read.
  Lines taken_calls() { return std::exchange(calls, {}); }

  // The shell's log without the activity lines, and those alone.
  std::pair<Lines, Lines> log() {
    // Splitting the log loses the order between window lines and activity lines; each list keeps
    // its own order.
    Lines windows, activity;
    for (std::string& line : shell.taken_log()) {
      const std::string prefix = "emit settings activity ";
      if (line.rfind(prefix, 0) == 0) {
        activity.push_back(line.substr(prefix.size()));
      } else {
        windows.push_back(std::move(line));
      }
    }
    return {windows, activity};
  }
};

TEST_F(SnipTest, OpeningFreezesEveryMonitorAndPlacesOneOverlayEach) {
  open_snip(desk());
  // Placed and handed the snip; shown only once its page has the picture.
  EXPECT_EQ(taken_calls(), (Lines{"modifiers", "hide pill", "hide card"}));
  // Both pictures are asked for in physical pixels at the monitor's place on the whole screen,
  // which is why the second starts at a negative column.
  EXPECT_EQ(pictures.taken_calls(), (Lines{"0,0 160x100", "-120,10 120x60"}));
  // Each overlay gets its backdrop, then its place and size, and the open event with the
  // generation comes last. No show line may appear, since showing waits for the page's own report.
  EXPECT_EQ(log().first, (Lines{"backdrop snip-0 160x100", "position snip-0 0,0", "size snip-0 160x100",
                                "emit snip-0 snip:open 1", "backdrop snip-1 120x60", "position snip-1 -120,10",
                                "size snip-1 120x60", "emit snip-1 snip:open 1"}));
  EXPECT_EQ(hotkeys.registered(kSnipEscapeName), kEsc);
  EXPECT_EQ(snip_current(snip), 1u);
  EXPECT_TRUE(shell.has_window("snip-0") && shell.has_window("snip-1"));
  // The spec is checked for the second monitor because there the logical and the physical size
  // differ.
  const WindowSpec spec = overlay_spec(1, monitors.list[1]);
  EXPECT_EQ(spec.page, "snip.html?m=1");
  EXPECT_EQ(spec.title, "Corvanth screen snip");
  EXPECT_EQ(spec.width, 80);  // 120 physical pixels at 1.5
  EXPECT_FALSE(spec.decorated);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_TRUE(spec.kept_painted && spec.backdrop);
  EXPECT_FALSE(spec.in_taskbar);
  {
    // The frames belong to the snip's lock; the block lets go of it before snip_ready and the
    // watchdog work on the same snip.
    std::lock_guard lock(snip.lock);
    ASSERT_EQ(snip.frames.size(), 2u);
    EXPECT_EQ(snip.frames[1].x, -120);
    EXPECT_EQ(snip.frames[1].scale, 1.5);
    // The fake screen's pattern depends on the screen position, so the first byte proves that this
    // frame was taken at the monitor's own corner and not at 0,0.
    EXPECT_EQ((*snip.frames[1].pixels)[0], os::fake::screen_pattern(-120, 10) & 0xff);
  }

  // The watchdog leaves a snip alone once an overlay showed its picture.
  clock.advance(std::chrono::milliseconds(95));
  // The first report fixes the shown time at 95 ms after the opening. The second comes at 145 ms
  // and must leave it unchanged.
  snip_ready(snip, clock);
  clock.advance(std::chrono::milliseconds(50));
  snip_ready(snip, clock);  // only the first counts
  // The watchdog's wait ends at once on the fake clock; it finds a shown time set and leaves the
  // snip open.
  run_threads();
  EXPECT_EQ(snip_current(snip), 1u);
  std::lock_guard lock(snip.lock);
  EXPECT_EQ(snip.ready_ms, 95u);
}

TEST_F(SnipTest, OverlaysMadeAheadAtTheirMonitorsSizeShowOnlyOnceDrawnForTheirSnip) {
  // Only queues a thread: the monitors are read and the windows created when that thread runs, so
  // the created list must still be empty right after the call.
  make_snip_overlays_later(desk());
  EXPECT_TRUE(shell.created.empty()) << "the monitors are asked off the main thread";
  run_threads();
  ASSERT_EQ(shell.created.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(shell.created[i].label, "snip-" + std::to_string(i));
    EXPECT_EQ(shell.created[i].page, "snip.html?m=" + std::to_string(i));
    // Windows made ahead must have the same logical size as ones made at the snip, so both are
    // compared with overlay_spec rather than with fixed numbers.
    EXPECT_EQ(shell.created[i].width, overlay_spec(i, monitors.list[i]).width);
    EXPECT_EQ(shell.created[i].height, overlay_spec(i, monitors.list[i]).height);
  }
  EXPECT_TRUE(log().first.empty()) << "made hidden";

  // A snip reuses them, placed over their monitors at full size.
  open_snip(desk());
  threads.clear();
  EXPECT_EQ(shell.created.size(), 2u);
  log();
  taken_calls();
  // The rows run against one open snip of generation 1. An overlay is shown when its label belongs
  // to the snip and its generation either matches or is absent.
  struct Case {
    const char* overlay;
    std::optional<std::uint64_t> generation;
    Lines shown;
  } cases[] = {
      {"snip-0", 2, {}},                  // a newer snip's picture than the open one
      {"snip-0", 0, {}},                  // an older one's
      {"settings", 1, {}},                // not an overlay of this snip
      {"snip-1", 1, {"show snip-1"}},     // its own snip's picture
      {"snip-0", std::nullopt, {"show snip-0"}},  // a page that does not say: the open snip
  };
  for (const Case& c : cases) {
    overlay_ready(desk(), c.overlay, c.generation);
    EXPECT_EQ(log().first, c.shown) << c.overlay;
    Lines focus;
    // Cuts the five characters of "show " to get the label, so each overlay shown is also expected
    // to take the focus, and a refused one must not.
    for (const std::string& line : c.shown) focus.push_back("focus " + line.substr(5));
    EXPECT_EQ(taken_calls(), focus) << c.overlay;
  }
  // A picture that arrives after the snip ended shows nothing.
  snip_cancel(desk());
  log();
  taken_calls();
  // The generation still matches the last snip, but none is open, so the match alone must not
  // bring the overlay back.
  overlay_ready(desk(), "snip-1", 1);
  EXPECT_TRUE(log().first.empty());
  EXPECT_TRUE(taken_calls().empty());

  // A monitor added since is made at the snip, at its full size.
  monitors.list.push_back(os::Monitor{{160, 0, 50, 40}, {160, 0, 50, 40}, 1.0});
  // The two windows from before are reused and only the missing third is created, so the count
  // goes from 2 to 3 and its label takes the next index.
  open_snip(desk());
  threads.clear();
  ASSERT_EQ(shell.created.size(), 3u);
  EXPECT_EQ(shell.created[2].label, "snip-2");
  EXPECT_EQ(shell.created[2].width, 50);
}

TEST_F(SnipTest, TheWatchdogClosesASnipNoOverlayShowedAndOnlyItsOwn) {
  snip_ready(snip, clock);  // before any snip: nothing
  EXPECT_FALSE(snip.ready_ms);
  open_snip(desk());
  // Keeps the first snip's watchdog aside so that it can run after a second snip has replaced the
  // one it was started for.
  auto first_watchdog = std::move(threads.front());
  threads.clear();
  open_snip(desk());  // generation 2 replaces 1
  log();
  first_watchdog();   // generation 1's: harmless
  EXPECT_EQ(snip_current(snip), 2u);
  EXPECT_TRUE(log().first.empty());

  // No overlay reported a picture for this snip, so its watchdog hides both windows, drops their
  // backdrops, frees Esc and writes a line that names the shortcut the desk returned.
  run_threads();  // generation 2's: never shown, so closed
  EXPECT_EQ(snip_current(snip), std::nullopt);
  const auto [windows, activity] = log();
  EXPECT_EQ(windows, (Lines{"hide snip-0", "backdrop snip-0 none", "hide snip-1", "backdrop snip-1 none"}));
  EXPECT_EQ(activity, (Lines{R"({"shown":false,"app":"","message":"The screen snip didn't open properly, so it was )"
                             R"(closed. Press Ctrl+Alt+G to try again."})"}));
  EXPECT_EQ(hotkeys.registered(kSnipEscapeName), std::nullopt);
}

TEST_F(SnipTest, AFailedPictureOpensNothingAndKeepsTheState) {
  // The pictures are taken before any state changes, so a failure leaves the generation at 0, no
  // window touched, no watchdog started and Esc free; only the reason is reported.
  pictures.screen_failure = "The device is not ready.";
  open_snip(desk());
  EXPECT_EQ(snip_current(snip), std::nullopt);
  EXPECT_EQ(snip.generation, 0u);
  const auto [windows, activity] = log();
  EXPECT_TRUE(windows.empty());
  EXPECT_EQ(activity, (Lines{R"({"shown":false,"app":"","message":"Corvanth couldn't picture the screen: The )"
                             R"(device is not ready."})"}));
  EXPECT_TRUE(threads.empty());
  EXPECT_EQ(hotkeys.registered(kSnipEscapeName), std::nullopt);
}

TEST_F(SnipTest, ABoxBecomesThePickedPictureForTheCardAndThePlayer) {
  open_snip(desk());
  threads.clear();  // no watchdog
  // This wait comes back as "shown in 40 ms" in the activity line below. The frozen and cropped
  // times stay 0 because the fake clock does not move during those steps.
  clock.advance(std::chrono::milliseconds(40));
  snip_ready(snip, clock);
  log();
  taken_calls();
  // On the 1.5 monitor at -120: x 10.3, width 20 covers columns 15..45.
  snip_done(desk(), 1, 10.3, 4, 20, 10);
  EXPECT_EQ(snip_current(snip), std::nullopt) << "the snip ends at once";
  EXPECT_EQ(log().first, (Lines{"hide snip-0", "backdrop snip-0 none", "hide snip-1", "backdrop snip-1 none"}));
  EXPECT_EQ(hotkeys.registered(kSnipEscapeName), std::nullopt);
  ASSERT_EQ(threads.size(), 1u) << "cropping and encoding run on a thread of their own";
  run_threads();

  const auto [windows, activity] = log();
  ASSERT_EQ(windows.size(), 1u);
  // Only the text around the base64 is compared, which keeps the test independent of the exact
  // bytes the PNG encoder produces.
  const std::string prefix = R"(emit player player:picture {"generation":1,"mimeType":"image/png","base64":")";
  EXPECT_EQ(windows[0].rfind(prefix, 0), 0u) << windows[0];
  EXPECT_NE(windows[0].find(R"(","private":false})"), std::string::npos) << "the verdict said no";
  // The multiplication sign stands in an ordinary literal between two raw ones, because a raw
  // string would keep the escape as six plain characters.
  EXPECT_EQ(activity, (Lines{R"({"shown":true,"app":"","message":"Picture ready: 31)" "\u00d7"
                             R"(15 pixels, 0 KB. Screen frozen in 0 ms, shown in 40 ms, cropped in 0 ms."})"}));
  // The box: left -120 + 15, top 10 + 6, 31 x 15; the card at its bottom-right corner.
  EXPECT_EQ(taken_calls(), (Lines{"verdict for -105,16,-74,31", "card 1 at -74,31"}));
  {
    std::lock_guard lock(snip.lock);
    // The picked box keeps the generation, the left edge and the bottom edge: -120 + 15 = -105 and
    // 16 + 15 = 31. The player later opens at that bottom-left corner, while the card was placed
    // at the bottom-right one.
    EXPECT_EQ(snip.picked, (PickedBox{1, -105, 31}));
    ASSERT_TRUE(snip.picture);
  }
  // The card loads the PNG from the freeze scheme.
  const FreezeAnswer png = serve_freeze(snip, "/picture/1");
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.mime, "image/png");

  picture_read(desk(), 0, "stale");  // an older generation: nothing
  EXPECT_TRUE(taken_calls().empty());
  // The card is hidden first, which forgets the picked box, and the player still opens at the
  // box's corner.
  picture_read(desk(), 1, "Hello from the screen");
  EXPECT_EQ(taken_calls(), (Lines{"hide card", "player \"Hello from the screen\" at -105,31"}));
  // Hiding the card only forgets the box, so the picture is gone because picture_read drops it as
  // well.
  EXPECT_EQ(serve_freeze(snip, "/picture/1").status, 404) << "read: the picture is gone";
  picture_read(desk(), 1, "again");
  EXPECT_TRUE(taken_calls().empty()) << "each box is read once";
}

// A box too small, outside or not a number gets a line telling the user what to do, whereas an
// index past the two monitors ends the snip without one. The largest 64-bit index checks that the
// bounds test does not wrap around. In either case the snip is over and no cropping thread starts.
TEST_F(SnipTest, RefusedBoxesAndUnknownMonitorsEndTheSnipQuietlyOrWithALine) {
  struct Case {
    std::uint64_t monitor;
    double x, y, width, height;
    bool said;
  } cases[] = {
      {0, 5, 5, 0, 0, true},
      {0, 5, 5, 5.9, 40, true},
      {0, 500, 500, 40, 40, true},
      {0, 5, 5, -1e300, -1e300, true},
      {0, std::numeric_limits<double>::quiet_NaN(), 0, 40, 40, true},
      {7, 5, 5, 40, 40, false},
      {std::numeric_limits<std::uint64_t>::max(), 5, 5, 40, 40, false},
  };
  for (const Case& c : cases) {
    open_snip(desk());
    threads.clear();
    log();
    snip_done(desk(), c.monitor, c.x, c.y, c.width, c.height);
    EXPECT_EQ(snip_current(snip), std::nullopt);
    EXPECT_TRUE(threads.empty());
    const Lines activity = log().second;
    if (c.said) {
      EXPECT_EQ(activity, (Lines{R"({"shown":false,"app":"","message":"Nothing was picked: draw a box around the text."})"}));
    } else {
      EXPECT_TRUE(activity.empty());
    }
  }
  snip_done(desk(), 0, 5, 5, 40, 40);  // no snip open at all
  EXPECT_TRUE(threads.empty());
}

TEST_F(SnipTest, AClosedCardOrANewerSnipKeepsThePictureFromThePlayer) {
  // The card closes as soon as it shows, before the picture's verdict is known.
  SnipDesk closing = desk();
  // Forgetting the box inside the show step is the earliest moment a card can close. The job must
  // look again after showing the card and before it sends the picture to the player.
  closing.show_card_picture = [this](std::uint64_t, std::int32_t, std::int32_t) { forget_picked(snip); };
  open_snip(closing);
  threads.clear();
  snip_done(closing, 0, 10, 10, 40, 40);
  log();
  run_threads();
  for (const std::string& line : log().first) EXPECT_EQ(line.find("player:picture"), std::string::npos) << line;
  // Forgetting the box leaves the picture in place, so it is still served. The key is also
  // accepted without its leading slash.
  EXPECT_EQ(serve_freeze(snip, "picture/1").status, 200) << "the picture itself stays";

  // The picture is made while a newer snip opens: it is dropped.
  open_snip(desk());
  threads.clear();
  snip_done(desk(), 0, 10, 10, 40, 40);
  // Holds back the cropping job of generation 2 so that it finishes only after generation 3 has
  // opened. The job must then see that its generation is old and store neither box nor picture.
  auto job = std::move(threads.front());
  threads.clear();
  open_snip(desk());
  threads.clear();
  log();
  job();
  EXPECT_TRUE(log().first.empty());
  std::lock_guard lock(snip.lock);
  EXPECT_FALSE(snip.picked);
  EXPECT_FALSE(snip.picture);
  EXPECT_EQ(snip.generation, 3u);
}

TEST_F(SnipTest, AFailedReadTellsTheCardOnceAndKeepsThePicture) {
  open_snip(desk());
  threads.clear();
  snip_done(desk(), 0, 10, 10, 40, 40);
  run_threads();
  // The desk's show-card callback only records a line and makes no window, so the card is entered
  // in the fake shell by hand before an error is sent to it.
  shell.handles.emplace("card", std::nullopt);
  log();
  taken_calls();
  picture_failed(desk(), 9, "VISION_FAILED", "Couldn't read it.");
  EXPECT_TRUE(log().first.empty()) << "another generation";
  // Only the message goes to the card, as a JSON string; the code passed beside it does not appear
  // in the event.
  picture_failed(desk(), 1, "VISION_FAILED", "Couldn't read the text in that picture.");
  EXPECT_EQ(log().first, (Lines{R"(emit card card:error "Couldn't read the text in that picture.")"}));
  // The first failure used up the picked box, so a repeated failure and a late read both find
  // nothing to act on, although the picture itself can still be loaded.
  picture_failed(desk(), 1, "VISION_FAILED", "again");
  EXPECT_TRUE(log().first.empty());
  EXPECT_EQ(serve_freeze(snip, "picture/1").status, 200);
  picture_read(desk(), 1, "late");  // no longer the picked box
  EXPECT_TRUE(taken_calls().empty());
}

TEST_F(SnipTest, CancelEndsWhateverIsOpenAndHandsTheFocusBack) {
  snip_cancel(desk());  // nothing built yet: nothing to hand back
  EXPECT_TRUE(taken_calls().empty());
  open_snip(desk());
  threads.clear();
  taken_calls();
  log();
  snip_cancel(desk());
  EXPECT_EQ(snip_current(snip), std::nullopt);
  EXPECT_EQ(log().first, (Lines{"hide snip-0", "backdrop snip-0 none", "hide snip-1", "backdrop snip-1 none"}))
      << "the frozen pictures go with the snip";
  // The label handed on is that of the last overlay, and it is passed once for the whole snip, not
  // once per monitor.
  EXPECT_EQ(taken_calls(), (Lines{"return focus snip-1"}));
  EXPECT_EQ(hotkeys.registered(kSnipEscapeName), std::nullopt);
  EXPECT_EQ(serve_freeze(snip, "0/1").status, 404) << "the frozen pictures are gone";

  // Esc's cancel runs on a thread of its own.
  open_snip(desk());
  threads.clear();
  // Until the queued thread runs the snip stays open as generation 2, so the caller is not held up
  // by the hiding of the windows.
  cancel_snip_later(desk());
  EXPECT_EQ(snip_current(snip), 2u);
  run_threads();
  EXPECT_EQ(snip_current(snip), std::nullopt);
}

TEST_F(SnipTest, AnOlderSnipNeverHidesANewerOnesOverlaysOrFreesItsEsc) {
  open_snip(desk());
  open_snip(desk());
  threads.clear();
  log();
  // A late clean-up for generation 1 gets no label back, hides nothing and leaves Esc registered,
  // because the windows and the key now serve generation 2.
  EXPECT_EQ(hide_snip_windows(desk(), 1), std::nullopt);
  EXPECT_TRUE(log().first.empty());
  EXPECT_EQ(hotkeys.registered(kSnipEscapeName), kEsc);
  // Its own generation, or none open, hides them.
  EXPECT_EQ(hide_snip_windows(desk(), 2), "snip-1");
  EXPECT_EQ(hotkeys.registered(kSnipEscapeName), std::nullopt);
  // Esc taken by another program: the snip goes on, Esc stays with the page.
  hotkeys.hold_elsewhere(kEsc);
  // Failing to register Esc must not stop the opening: the generation still moves on to 3, and
  // only the registration is missing.
  open_snip(desk());
  EXPECT_EQ(snip_current(snip), 3u);
  EXPECT_EQ(hotkeys.registered(kSnipEscapeName), std::nullopt);
}

TEST_F(SnipTest, TheFreezeSchemeServesFramesAndThePictureByItsKey) {
  open_snip(desk());
  threads.clear();
  const Bytes8 bmp0 = encode_bmp(160, 100, *snip.frames[0].pixels);
  // An answer comes as a head and an optional tail; joined, they must equal the whole BMP file
  // byte for byte.
  const auto body = [](const FreezeAnswer& answer) {
    Bytes8 bytes(answer.head.begin(), answer.head.end());
    if (answer.tail) bytes.insert(bytes.end(), answer.tail->begin(), answer.tail->end());
    return bytes;
  };
  // The first part of a key picks the monitor and the number after it is not compared, so 1, 3 and
  // 7 give the same frame. Leading slashes, a plus sign and leading zeros are accepted, but a
  // minus, a space or trailing letters are not. An upper-case %2F separates the parts and a
  // lower-case one does not. Indexes past the last frame and numbers too large for 64 bits both
  // give 404.
  struct Case {
    std::string path;
    int status;
    int monitor;  // -1: no body
  } cases[] = {
      {"/0/1", 200, 0},
      {"0%2F7", 200, 0},
      {"/1%2F7", 200, 1},
      {"/0%2f7", 404, -1},
      {"/", 404, -1},
      {"", 404, -1},
      {"//1/3", 200, 1},
      {"/+1/3", 200, 1},
      {"/+/3", 404, -1},
      {"/-1/3", 404, -1},
      {"/00/3", 200, 0},
      {"/2/3", 404, -1},
      {"/18446744073709551615/3", 404, -1},
      {"/18446744073709551616/3", 404, -1},
      {"/000000000000000000000/1", 200, 0},
      {"/picture/1", 404, -1},
      {"/1%3Fx", 200, 1},
      {"/1?x", 200, 1},
      {"/1a/3", 404, -1},
      {"/ 1/3", 404, -1},
      {"/" + std::string(10000, '9'), 404, -1},
      {std::string(10000, '/'), 404, -1},
      {"/%2F%2F%2F" + std::string(10000, '%'), 404, -1},
  };
  for (const Case& c : cases) {
    const FreezeAnswer answer = serve_freeze(snip, c.path);
    // Some paths are 10000 characters long, so a failure prints only the first 40.
    EXPECT_EQ(answer.status, c.status) << c.path.substr(0, 40);
    if (c.monitor == 0) {
      EXPECT_EQ(answer.mime, "image/bmp");
      EXPECT_EQ(body(answer), bmp0);
    } else if (c.monitor == 1) {
      // A BMP has 54 bytes of headers, followed here by four bytes per pixel: 54 + 120 * 60 * 4 =
      // 28854.
      EXPECT_EQ(body(answer).size(), 54u + 120 * 60 * 4);
    } else {
      EXPECT_TRUE(body(answer).empty());
    }
  }
}

}  // namespace
}  // namespace corvanth
