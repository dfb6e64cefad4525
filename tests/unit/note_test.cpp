// The note near the pointer: its texts, its generations against a fake
// window whose main thread runs only when the test says so, the sizes it is
// fitted to, its timers, presses and choices, and its commands fed bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <set>

#include "dispatch/dispatcher.h"
#include "recording_reply.h"
#include "settings/apply_settings.h"
#include "settings_scratch_folder.h"
#include "turned_off/note.h"

namespace corvanth {
namespace {

// The note window as the core sees it. Window work asked for through
// run_on_main waits in a queue until the test plays the main thread.
class NoteShell final : public Shell {
 public:
  // The attempt is logged before create_error is looked at, so a failed creation shows in the
  // calls too. specs grows on success alone, which makes its size the count of windows really
  // made.
  std::optional<std::string> create_window(const WindowSpec& spec) override {
    log("create " + spec.label);
    if (create_error) return create_error;
    specs.push_back(spec);
    windows.insert(spec.label);
    return std::nullopt;
  }
  bool has_window(std::string_view label) const override { return windows.count(std::string(label)) > 0; }
  void on_window_event(std::string_view, std::function<void(WindowEvent)>) override {}
  void show(std::string_view label) override {
    log("show " + std::string(label));
    visible.insert(std::string(label));
  }
  void hide(std::string_view label) override {
    log("hide " + std::string(label));
    visible.erase(std::string(label));
  }
  bool focus(std::string_view) override { return true; }
  // Logged so that an unexpected move shows up in the exact comparisons. The note's place comes
  // from the desk's own placing callback, so these tests expect no "move" call.
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override {
    log("move " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void set_size(std::string_view label, std::int32_t width, std::int32_t height) override {
    log("size " + std::string(label) + " " + std::to_string(width) + "x" + std::to_string(height));
  }
  std::optional<std::uint64_t> native_handle(std::string_view) const override { return std::nullopt; }
  // Work is queued and not run, which lets a test look between the request and its effect, or run
  // the jobs out of order.
  void run_on_main(std::function<void()> job) override { main_jobs.push_back(std::move(job)); }
  bool is_visible(std::string_view label) const override { return visible.count(std::string(label)) > 0; }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size(std::string_view) const override { return {}; }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position(std::string_view) const override { return {}; }
  std::optional<std::pair<std::int32_t, std::int32_t>> inner_position(std::string_view) const override { return {}; }
  std::optional<double> scale_factor(std::string_view) const override { return scale; }
  void begin_move_drag(std::string_view) override {}
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    log("emit " + std::string(label) + " " + std::string(event) + " " + payload);
  }
  void open_url(std::string_view, std::function<void(std::string)>) override {}
  void quit() override {}

  // Plays the main thread: runs the queued window work in order.
  void run_main() {
    // The queue is asked again after each job, so work that a job queues is run in the same call.
    // Each job leaves the queue before it runs.
    while (!main_jobs.empty()) {
      auto job = std::move(main_jobs.front());
      main_jobs.pop_front();
      job();
    }
  }
  // Hands over the calls and empties the log, so each comparison covers just what happened since
  // the last one. Tests call it bare to drop the calls of their setup.
  std::vector<std::string> taken() { return std::exchange(calls, {}); }

  std::optional<std::string> create_error;
  std::optional<double> scale = 1.0;
  std::set<std::string> windows;
  std::set<std::string> visible;
  std::vector<WindowSpec> specs;
  std::deque<std::function<void()>> main_jobs;

 private:
  void log(std::string call) { calls.push_back(std::move(call)); }
  std::vector<std::string> calls;
};

// A note goes through two steps: show_note sends its content to the page, and a fit with the
// page's measured size places it and makes it visible. shown and fit play these steps, each with
// the main thread run to its end. A new note gets the next generation number, and fits, timers and
// choices count for the number they belong to.
class NoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.settings_path = folder_.path() / "settings.json";
    state_.settings.excluded_apps = {"notepad", "winword"};
    state_.show_paused_state = [this](bool paused) { tray_.push_back(paused); };
  }

  // Each call builds a new desk, but its callbacks and members work on the fixture, so a change to
  // pointer_ made after the first call still counts.
  NoteDesk desk() {
    return {notes_,
            state_,
            shell_,
            [this] { return pointer_; },
            [this](os::Point at, std::int32_t width, std::int32_t height) {
              // Records the pointer and size it was asked for, then answers with the gaps added: a
              // pointer at 500,300 gives 510,314. The request and the resulting place can so be
              // checked apart.
              placed_.push_back({at.x, at.y, width, height});
              return os::Point{at.x + kNoteGapX, at.y + kNoteGapY};
            },
            [this](std::chrono::milliseconds delay, std::function<void()> job) {
              // Timers are kept and not started. A test lets one end by calling it, so no test
              // waits for kNoteLifetime.
              EXPECT_EQ(delay, kNoteLifetime);
              timers_.push_back(std::move(job));
            },
            [this] { ++reads_; }};
  }

  // Shows a note and lets the main thread make the window and send it.
  std::uint64_t shown(const NoteAbout& about) {
    show_note(desk(), about);
    shell_.run_main();
    return notes_.generation;
  }
  void fit(std::uint64_t generation, double width = 200, double height = 60) {
    note_fit(desk(), generation, width, height);
    shell_.run_main();
  }
  // Draws on taken(), so the whole log is emptied and the calls that are not activity are dropped.
  // 23 is the length of the prefix, which leaves the bare JSON payload.
  std::vector<std::string> activity() {
    std::vector<std::string> lines;
    for (const std::string& call : shell_.taken())
      if (call.rfind("emit settings activity ", 0) == 0) lines.push_back(call.substr(23));
    return lines;
  }

  testing_support::ScratchFolder folder_;
  AppState state_;
  Notes notes_;
  NoteShell shell_;
  std::optional<os::Point> pointer_ = os::Point{500, 300};
  std::vector<NoteRect> placed_;
  std::vector<std::function<void()>> timers_;
  std::vector<bool> tray_;
  int reads_ = 0;
};

TEST(NoteTexts, MessagesButtonsAndTheTurnBackOn) {
  EXPECT_EQ(note_content(PausedNote{}), (NoteContent{"Corvanth is paused", {{Choice::TurnOn, "Turn back on"}}}));
  const NoteContent word{"Corvanth is off in Word", {{Choice::TurnOn, "Turn on here"}, {Choice::Once, "Just this once"}}};
  EXPECT_EQ(note_content(std::string("winword")), word);
  EXPECT_EQ(note_content(std::string("gedit")).message, "Corvanth is off in Gedit");
  EXPECT_EQ(note_shown_json({7, word}),
            R"({"generation":7,"message":"Corvanth is off in Word","buttons":[{"choice":"turnOn","label":"Turn on here"},)"
            R"({"choice":"once","label":"Just this once"}]})");

  Settings settings;
  settings.paused = true;
  settings.excluded_apps = {"notepad", "Notepad", "winword"};
  // turn_back_on gives back a changed copy. settings itself stays paused with its three
  // exclusions, which the next calls rely on.
  EXPECT_FALSE(turn_back_on(settings, PausedNote{}).paused);
  EXPECT_EQ(turn_back_on(settings, PausedNote{}).excluded_apps, settings.excluded_apps);
  // An exact match only, and the pause stays.
  const Settings on_here = turn_back_on(settings, std::string("notepad"));
  EXPECT_EQ(on_here.excluded_apps, (std::set<std::string>{"Notepad", "winword"}));
  EXPECT_TRUE(on_here.paused);
}

// Halves round away from zero: 121 x 1.5 = 181.5 gives 182 and 41 x 1.5 = 61.5 gives 62. A value
// that isn't a number gives 0, and 1e300 x 1e300 overflows to infinity, which is held at the
// largest 32-bit value; converting it directly would be undefined behaviour.
TEST(NoteTexts, PixelsAtAScale) {
  struct Case {
    double logical, scale;
    std::int32_t pixels;
  } cases[] = {
      {120, 1, 120}, {121, 1.5, 182}, {41, 1.5, 62}, {480, 2, 960}, {150.4, 1.25, 188},
      {std::nan(""), 1, 0}, {1e300, 1e300, std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(note_pixels(c.logical, c.scale), c.pixels) << c.logical << " x " << c.scale;
}

TEST_F(NoteTest, TheWindowIsMadeOnceOnTheMainThreadAndNeverTakesTheFocus) {
  show_note(desk(), std::string("notepad"));
  // Nothing touched a window off the main thread, and nothing waited for it.
  EXPECT_TRUE(shell_.taken().empty());
  ASSERT_EQ(shell_.main_jobs.size(), 1u);
  shell_.run_main();
  // There is no "show note" here: the window stays hidden until the page has measured the content
  // and a fit arrives.
  EXPECT_EQ(shell_.taken(),
            (std::vector<std::string>{"create note",
                                      R"(emit note note:show {"generation":1,"message":"Corvanth is off in Notepad",)"
                                      R"("buttons":[{"choice":"turnOn","label":"Turn on here"},)"
                                      R"({"choice":"once","label":"Just this once"}]})"}));
  ASSERT_EQ(shell_.specs.size(), 1u);
  const WindowSpec& spec = shell_.specs[0];
  EXPECT_EQ(spec.page, "note.html");
  EXPECT_FALSE(spec.visible);
  EXPECT_FALSE(spec.decorated);
  EXPECT_FALSE(spec.shadow);
  EXPECT_TRUE(spec.transparent);
  EXPECT_FALSE(spec.resizable);
  EXPECT_TRUE(spec.always_on_top);
  EXPECT_FALSE(spec.in_taskbar);
  EXPECT_FALSE(spec.focus_on_show);
  EXPECT_FALSE(spec.can_activate);

  // The next note reuses the window; the shown one is hidden until the new one is fitted.
  fit(1);
  shell_.taken();
  // No second "create note" follows. The hide comes before the new content is sent, so the old
  // size isn't seen with the new text.
  EXPECT_EQ(shown(PausedNote{}), 2u);
  EXPECT_EQ(shell_.taken(),
            (std::vector<std::string>{"hide note", R"(emit note note:show {"generation":2,"message":"Corvanth is paused",)"
                                                   R"("buttons":[{"choice":"turnOn","label":"Turn back on"}]})"}));
}

TEST_F(NoteTest, AWindowThatCannotBeMadeIsToldAndTriedAgain) {
  shell_.create_error = "no web view";
  shown(std::string("notepad"));
  EXPECT_EQ(activity(), std::vector<std::string>{R"({"shown":false,"app":"","message":"no web view"})"});
  // The note stays current without a window.
  ASSERT_TRUE(note_current(notes_));
  EXPECT_EQ(note_current(notes_)->generation, 1u);
  shell_.create_error.reset();
  shown(std::string("notepad"));
  EXPECT_EQ(shell_.specs.size(), 1u);
}

// The limits apply first, in logical units: width from 120 to 480, height from 40 to 200. The
// scale comes after, so 200 x 60 at 2.0 gives 400 x 120, and 121 x 41 at 1.5 gives 181.5 x 61.5,
// rounded to 182 x 62. A scale that is missing, not a number or 0 counts as 1.
TEST_F(NoteTest, FitLimitsTheSizeScalesItAndPlacesTheNoteBesideThePointer) {
  struct Case {
    double width, height;
    std::optional<double> scale;
    std::int32_t physical_width, physical_height;
  } cases[] = {
      {50, 300, 1.0, 120, 200},
      {700, 10, 1.0, 480, 40},
      {200.5, 60.5, 1.0, 201, 61},  // halves away from zero
      {200, 60, 2.0, 400, 120},
      {121, 41, 1.5, 182, 62},
      {200, 60, std::nullopt, 200, 60},  // an unreadable scale is 1
      {200, 60, std::nan(""), 200, 60},
      {200, 60, 0.0, 200, 60},
      {1e308, -1e308, 1.0, 480, 40},
  };
  for (const Case& c : cases) {
    shell_.scale = c.scale;
    placed_.clear();
    const std::uint64_t generation = shown(std::string("notepad"));
    shell_.taken();
    fit(generation, c.width, c.height);
    const std::string size = "size note " + std::to_string(c.physical_width) + "x" + std::to_string(c.physical_height);
    // Size comes before show, so the note doesn't appear at its old size and then jump.
    EXPECT_EQ(shell_.taken(), (std::vector<std::string>{size, "show note"})) << c.width << "x" << c.height;
    EXPECT_EQ(placed_, (std::vector<NoteRect>{{500, 300, c.physical_width, c.physical_height}}));
    // The stored rectangle joins the place the callback answered, 500 + 10 and 300 + 14, with the
    // physical size. Presses are measured against it, so it must be in the same pixels as the
    // pointer.
    EXPECT_EQ(notes_.rectangle, (NoteRect{510, 314, c.physical_width, c.physical_height}));
  }
}

TEST_F(NoteTest, AnUnreadablePointerPlacesTheNoteFromTheOrigin) {
  pointer_.reset();
  fit(shown(PausedNote{}));
  EXPECT_EQ(placed_, (std::vector<NoteRect>{{0, 0, 200, 60}}));
}

TEST_F(NoteTest, FitsThatDoNotBelongToTheCurrentNoteDoNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 1 is the number the first note is about to get, so a fit that came too early must not be
  // remembered and used for it.
  fit(1);  // before any note
  const std::uint64_t old = shown(std::string("notepad"));
  const std::uint64_t current = shown(PausedNote{});
  shell_.taken();
  struct Case {
    const char* name;
    std::uint64_t generation;
    double width, height;
  } cases[] = {
      {"an older note", old, 200, 60},
      {"a later one", current + 1, 200, 60},
      {"the largest generation", std::numeric_limits<std::uint64_t>::max(), 200, 60},
      {"width not a number", current, nan, 60},
      {"height not a number", current, 200, nan},
      {"infinite width", current, inf, 60},
      {"infinite height", current, 200, -inf},
  };
  for (const Case& c : cases) {
    fit(c.generation, c.width, c.height);
    EXPECT_TRUE(shell_.taken().empty()) << c.name;
  }
  // A fit that is ignored must not start a timer, or it would take a note that was still waiting
  // for its size.
  EXPECT_TRUE(timers_.empty());
  EXPECT_FALSE(notes_.rectangle);

  // A note that was answered before its fit is not shown.
  ASSERT_TRUE(take_note(desk(), current));
  shell_.run_main();
  shell_.taken();
  fit(current);
  EXPECT_TRUE(shell_.taken().empty());
}

TEST_F(NoteTest, TwoFitsOfOneNoteRunTwoTimersAndTheFirstToEndTakesIt) {
  // The page fits once for "note:show" and once for note_current's answer.
  const std::uint64_t generation = shown(std::string("notepad"));
  fit(generation);
  fit(generation, 210, 60);
  // Both timers carry the same generation. The first takes the note, and the second then finds
  // none with its number, so no second hide is logged.
  ASSERT_EQ(timers_.size(), 2u);
  shell_.taken();
  timers_[0]();
  shell_.run_main();
  EXPECT_EQ(shell_.taken(), std::vector<std::string>{"hide note"});
  EXPECT_FALSE(note_current(notes_));
  timers_[1]();
  shell_.run_main();
  EXPECT_TRUE(shell_.taken().empty());
}

TEST_F(NoteTest, AnOlderNotesTimerLeavesTheNewerNote) {
  const std::uint64_t first = shown(PausedNote{});
  fit(first);
  const std::uint64_t second = shown(std::string("notepad"));
  fit(second);
  shell_.taken();
  timers_[0]();
  shell_.run_main();
  EXPECT_TRUE(shell_.taken().empty());
  EXPECT_EQ(note_current(notes_)->generation, second);
}

TEST_F(NoteTest, AHideQueuedBeforeANewerFitDoesNotTakeTheNewerNote) {
  const std::uint64_t first = shown(PausedNote{});
  fit(first);
  // The timer takes the note; its hide waits for the main thread…
  ASSERT_TRUE(take_note(desk(), first));
  // …which meanwhile shows and fits the next note.
  show_note(desk(), std::string("notepad"));
  // The helpers run the queue to its end in order, which would hide this race, so the jobs are
  // moved out and run by hand. The hide is at the front and the new note at the back.
  auto queued = std::move(shell_.main_jobs);
  // A moved-from deque has unspecified content, so it is cleared before more jobs may be queued.
  shell_.main_jobs.clear();
  queued.back()();  // the new note reaches the page first
  note_fit(desk(), notes_.generation, 200, 60);
  shell_.taken();
  queued.front()();  // then the old hide runs
  EXPECT_TRUE(shell_.taken().empty());
  EXPECT_TRUE(shell_.is_visible("note"));
}

TEST_F(NoteTest, PressesOutsideAFittedNoteTakeIt) {
  const std::uint64_t generation = shown(std::string("notepad"));
  // A press before the fit keeps the waiting note.
  hide_note_on_press(desk(), 0, 0);
  // With no rectangle yet there is nothing to be outside of, so even a press at 0,0 keeps the
  // note.
  ASSERT_TRUE(note_current(notes_));
  fit(generation);  // at 510,314, 200 x 60
  shell_.taken();
  // The rectangle starts at 510,314 and its right and bottom edges are left out: 510 + 200 = 710
  // and 314 + 60 = 374 are outside, 709 and 373 are the last pixels inside.
  struct Case {
    std::int32_t x, y;
    bool keeps;
  } cases[] = {
      {510, 314, true}, {709, 373, true}, {600, 340, true},  // inside, edges included on the left and top
      {710, 340, false}, {600, 374, false}, {509, 340, false},
  };
  for (const Case& c : cases) {
    // A fresh fitted note for each press.
    const std::uint64_t g = shown(std::string("notepad"));
    fit(g);
    shell_.taken();
    hide_note_on_press(desk(), c.x, c.y);
    shell_.run_main();
    EXPECT_EQ(note_current(notes_).has_value(), c.keeps) << c.x << "," << c.y;
    EXPECT_EQ(shell_.taken(), c.keeps ? std::vector<std::string>{} : std::vector<std::string>{"hide note"});
  }
}

TEST_F(NoteTest, APressNearTheEndOfTheCoordinateRangeDoesNotWrap) {
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  // Adding the width to max - 10 in 32 bits would overflow, which for signed numbers is undefined
  // and commonly wraps to a negative edge. The press at max would then seem to lie outside. The
  // gaps are 10 and 14, so the starting corner itself still fits.
  pointer_ = os::Point{max - 20, max - 20};
  const std::uint64_t generation = shown(PausedNote{});
  fit(generation);  // placed at max - 10, max - 6: the rectangle runs past the 32-bit range
  ASSERT_TRUE(notes_.rectangle);
  hide_note_on_press(desk(), max, max);
  EXPECT_TRUE(note_current(notes_)) << "inside a rectangle that runs past the range";
  hide_note_on_press(desk(), 0, 0);
  EXPECT_FALSE(note_current(notes_));
}

TEST_F(NoteTest, TurningBackOnFromThePausedNote) {
  state_.settings.paused = true;
  const std::uint64_t generation = shown(PausedNote{});
  fit(generation);
  shell_.taken();
  note_choice(desk(), Choice::TurnOn, generation);
  shell_.run_main();
  EXPECT_FALSE(state_.settings.paused);
  // The file is loaded anew, so this holds only if the change was saved and not just made in
  // memory.
  EXPECT_FALSE(load_settings(state_.settings_path)->paused) << "saved";
  EXPECT_EQ(tray_, std::vector<bool>{false});
  EXPECT_EQ(activity(), std::vector<std::string>{R"({"shown":false,"app":"","message":"You turned Corvanth back on."})"});
  EXPECT_EQ(reads_, 0);
  EXPECT_FALSE(shell_.is_visible("note"));
}

TEST_F(NoteTest, TurnOnHereAndJustThisOnceInAProgram) {
  const std::uint64_t here = shown(std::string("notepad"));
  fit(here);
  shell_.taken();
  note_choice(desk(), Choice::TurnOn, here);
  shell_.run_main();
  EXPECT_EQ(state_.settings.excluded_apps, std::set<std::string>{"winword"});
  EXPECT_EQ(load_settings(state_.settings_path)->excluded_apps, std::set<std::string>{"winword"});
  EXPECT_EQ(activity(), std::vector<std::string>{
                            R"({"shown":false,"app":"Notepad","message":"You turned Corvanth back on in this app."})"});
  EXPECT_EQ(reads_, 1);

  const std::uint64_t once = shown(std::string("winword"));
  fit(once);
  shell_.taken();
  // Once runs the same callback as turning on, counted in reads_, but it reports nothing and
  // winword stays excluded afterwards.
  note_choice(desk(), Choice::Once, once);
  shell_.run_main();
  EXPECT_EQ(state_.settings.excluded_apps, std::set<std::string>{"winword"});
  EXPECT_TRUE(activity().empty());
  EXPECT_EQ(reads_, 2);
}

TEST_F(NoteTest, AChoiceCountsOncePerNoteAndNeverForAnOlderOne) {
  // The pause is set for the last part, where it has to survive the paused note being closed.
  state_.settings.paused = true;
  const std::uint64_t old = shown(std::string("notepad"));
  const std::uint64_t current = shown(std::string("winword"));
  note_choice(desk(), Choice::TurnOn, old);
  note_choice(desk(), Choice::Once, old);
  EXPECT_EQ(reads_, 0);
  EXPECT_EQ(state_.settings.excluded_apps, (std::set<std::string>{"notepad", "winword"}));
  EXPECT_TRUE(note_current(notes_));

  note_choice(desk(), Choice::Once, current);
  // The first choice takes the note, so the double press and the later TurnOn find none with that
  // number. Otherwise the callback would run again and winword would leave the list.
  note_choice(desk(), Choice::Once, current);
  note_choice(desk(), Choice::TurnOn, current);
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(state_.settings.excluded_apps, (std::set<std::string>{"notepad", "winword"}));

  // "Just this once" on the paused note only closes it.
  const std::uint64_t paused = shown(PausedNote{});
  note_choice(desk(), Choice::Once, paused);
  EXPECT_FALSE(note_current(notes_));
  EXPECT_TRUE(state_.settings.paused);
  EXPECT_EQ(reads_, 1);
}

// Adds the dispatcher in front of the same desk, so that raw arguments are checked on their way to
// the functions tested above.
class NoteCommands : public NoteTest {
 protected:
  void SetUp() override {
    NoteTest::SetUp();
    install_turned_off_commands(dispatcher_, desk());
  }
  std::shared_ptr<RecordingReply> call(const char* name, Json args) {
    auto reply = std::make_shared<RecordingReply>();
    // The arguments go in as a Json value and not as text, because NaN and infinity have no form
    // in JSON text and couldn't be tested otherwise.
    dispatcher_.handle(Message{name, std::move(args), "note", reply});
    EXPECT_EQ(reply->settled, 1) << name;
    return reply;
  }
  Dispatcher dispatcher_{[](std::function<void()> job) { job(); }};
};

TEST_F(NoteCommands, BadInputIsRefusedOrIgnoredAndTheNoteStays) {
  EXPECT_EQ(call("note_current", Json::object())->text, "null");
  const std::uint64_t generation = shown(std::string("notepad"));
  shell_.taken();
  EXPECT_EQ(call("note_current", Json::object())->value["generation"], generation);

  // Two kinds of bad input are told apart. A value of the wrong type or name is refused with a
  // sentence; a value of the right type that fits no current note, or a size that isn't finite, is
  // answered null and ignored. The largest 64-bit number is a valid generation, while 1e30 is
  // refused as a floating point number. generation is 1 here, so the stale choice carries 0.
  struct Case {
    const char* name;
    const char* command;
    Json args;
    const char* refusal;  // nullptr: answered null and ignored
  } cases[] = {
      {"unknown choice", "note_choice", {{"choice", "maybe"}, {"generation", generation}},
       "invalid args `choice` for command `note_choice`: unknown variant `maybe`, expected `turnOn` or `once`"},
      {"choice of another case", "note_choice", {{"choice", "TurnOn"}, {"generation", generation}},
       "invalid args `choice` for command `note_choice`: unknown variant `TurnOn`, expected `turnOn` or `once`"},
      {"choice not a string", "note_choice", {{"choice", 1}, {"generation", generation}},
       "invalid args `choice` for command `note_choice`: invalid type: integer `1`, expected enum Choice"},
      {"negative generation", "note_choice", {{"choice", "once"}, {"generation", -1}},
       "invalid args `generation` for command `note_choice`: invalid value: integer `-1`, expected u64"},
      {"fractional generation", "note_choice", {{"choice", "once"}, {"generation", 1.5}},
       "invalid args `generation` for command `note_choice`: invalid type: floating point `1.5`, expected u64"},
      {"generation as text", "note_fit", {{"generation", "1"}, {"width", 200}, {"height", 60}},
       "invalid args `generation` for command `note_fit`: invalid type: string \"1\", expected u64"},
      {"huge generation", "note_fit", {{"generation", 1e30}, {"width", 200}, {"height", 60}},
       "invalid args `generation` for command `note_fit`: invalid type: floating point `1e+30`, expected u64"},
      {"missing height", "note_fit", {{"generation", generation}, {"width", 200}},
       "invalid args `height` for command `note_fit`: command note_fit missing required key height"},
      {"width as text", "note_fit", {{"generation", generation}, {"width", "200"}, {"height", 60}},
       "invalid args `width` for command `note_fit`: invalid type: string \"200\", expected f64"},
      {"stale choice", "note_choice", {{"choice", "turnOn"}, {"generation", generation - 1}}, nullptr},
      {"largest generation", "note_choice", {{"choice", "once"}, {"generation", std::numeric_limits<std::uint64_t>::max()}}, nullptr},
      {"not-a-number width", "note_fit", {{"generation", generation}, {"width", std::nan("")}, {"height", 60}}, nullptr},
      {"infinite height", "note_fit", {{"generation", generation}, {"width", 200}, {"height", HUGE_VAL}}, nullptr},
      {"stale fit", "note_fit", {{"generation", generation + 1}, {"width", 200}, {"height", 60}}, nullptr},
  };
  for (const Case& c : cases) {
    auto reply = call(c.command, c.args);
    if (c.refusal) {
      EXPECT_TRUE(reply->refused) << c.name;
      EXPECT_EQ(reply->value, c.refusal) << c.name;
    } else {
      EXPECT_FALSE(reply->refused) << c.name;
      EXPECT_EQ(reply->text, "null") << c.name;
    }
    // Work might still wait on the main thread, so it is run before the log is expected to be
    // empty.
    shell_.run_main();
    EXPECT_TRUE(shell_.taken().empty()) << c.name;
  }
  EXPECT_EQ(reads_, 0);
  EXPECT_EQ(state_.settings.excluded_apps, (std::set<std::string>{"notepad", "winword"}));
  EXPECT_EQ(note_current(notes_)->generation, generation);

  // The good calls still work afterwards.
  EXPECT_EQ(call("note_fit", {{"generation", generation}, {"width", 200}, {"height", 60}})->text, "null");
  EXPECT_EQ(call("note_choice", {{"choice", "once"}, {"generation", generation}})->text, "null");
  EXPECT_EQ(reads_, 1);
}

}  // namespace
}  // namespace corvanth
