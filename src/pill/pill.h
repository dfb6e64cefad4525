#pragma once
// The pill: the small toolbar window that shows beside the pointer after a
// mouse selection in another application. Its state (PillState), showing it
// (show_pill), the watch that hides it when it is not used (the timer, the
// pointer moving away), the hides on a press, a key or a wheel turn with
// their counted reasons, the per-program skip counts and the "suggest-off"
// offer, and the four commands of the pill page.
//
// Threads: show_pill runs on the consumer of the watcher's events, each
// show starts one watch thread, the commands run on the main thread, and
// reads hide the pill from their own thread. The PillState lock, the
// settings lock and the skip-counts lock are taken one at a time and none
// is held across a window operation, an event, an activity line or a sleep.
// Window work (show, hide) is handed to the main thread and never waited for.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/clock.h"
#include "os/foreground.h"
#include "os/monitors.h"
#include "parallel/later_thread.h"
#include "placement/placement.h"
#include "placement/window_desk.h"
#include "player/player.h"
#include "player/show.h"
#include "private_window/verdicts.h"
#include "selection/selection.h"
#include "settings/app_state.h"
#include "shell/shell.h"
#include "shortcuts/shortcut.h"
#include "updates/updates.h"

namespace corvanth {

class Dispatcher;

inline constexpr std::string_view kPillLabel = "pill";
inline constexpr double kPillHeight = 36;         // logical pixels
inline constexpr double kPillWidth = 132;         // when no finite width was measured
inline constexpr double kPillMinWidth = 120;
inline constexpr double kPillMaxWidth = 200;
inline constexpr double kPillMenuWidth = 244;     // the 228-wide menu and room for its shadow
inline constexpr double kPillMenuHeight = 196;
inline constexpr std::int32_t kPillGapX = 10;     // physical pixels from the pointer
inline constexpr std::int32_t kPillGapY = 14;
inline constexpr std::chrono::milliseconds kPillTick{100};
inline constexpr std::int64_t kPillLeaveDistance = 160;  // physical pixels, straight line, from the anchor

// The pill's part of the application state, behind one lock.
struct PillState {
  std::mutex lock;
  std::uint64_t generation = 0;  // one more at every show
  bool shown = false;
  bool menu_open = false;
  bool touched = false;  // the menu was opened since the last show: its dismissal is not counted
  std::optional<double> measured_width;  // as the page last reported it, kept across shows
  // The selection the pill stands for.
  std::string text, program, title;
  std::optional<PasteTarget> target;
  PrivateVerdict verdict = decided_verdict(true);  // private until a show says otherwise
  PlacedRect rect;  // where the window was last placed, physical pixels
  std::uint64_t placed = 0;  // the show `rect` was placed for
};

// The pill's width in logical pixels from the measured one: rounded up and
// held to 120..200 when it is finite; 132 otherwise.
double pill_width(std::optional<double> measured);

// Whether a point lies on the rectangle (right and bottom edges outside).
bool inside(const PlacedRect& rect, os::Point point);

// What the pill acts through. Every reference lives for the whole run.
struct Pill {
  AppState& state;
  PillState& pill;
  Shell& shell;
  Updates& updates;
  os::Clock& clock = os::steady_clock();
  // size_and_place of the pill window: a logical size beside the point with the gaps.
  std::function<PlacedRect(double width, double height, os::Point at, std::int32_t gap_x, std::int32_t gap_y)> place;
  // The pointer on the screen, physical pixels; nothing when it cannot be read.
  std::function<std::optional<os::Point>()> pointer;
  // Where each show's watch runs; empty: a detached thread of no name.
  ThreadStarter start_thread;
  // block_if_update_required: true when a newer version is required (it then shows its card).
  std::function<bool(std::optional<os::Point> at)> update_required;
  // show_player.
  std::function<void(ShowText show, std::int32_t x, std::int32_t y)> show_player;
  // Brings the settings window to the front with the keyboard focus (it is shown first).
  std::function<void()> focus_settings;
  // Reads the placing facts (monitors, work areas, scales) on the thread
  // that calls it, for `place` to use: a left press starts most selections,
  // so the show after the release places the pill with facts already known.
  // With a point: only when no fresh reading holds it.
  std::function<void(std::optional<os::Point> at)> learn_placement;
};

// The monitors as last read, for placing the pill without reading them on
// the way to its map. Shared by the threads that read and use them.
struct KnownMonitors {
  // How long a reading stands: monitors and work areas change seldom, and a
  // point on none of them, or an older reading, reads them again.
  static constexpr std::chrono::milliseconds kFresh{5000};
  std::mutex lock;
  std::vector<os::Monitor> monitors;
  std::chrono::steady_clock::time_point read_at{};
};

// Keeps a new reading of the monitors.
void learn_monitors(KnownMonitors& known, std::vector<os::Monitor> monitors);
// The known monitor holding the point when the reading is fresh.
std::optional<os::Monitor> known_monitor_at(KnownMonitors& known, os::Point at,
                                            std::chrono::steady_clock::time_point now);

// size_and_place for the pill with one read of the monitors: the monitor at
// the point gives both the scale and the work area, since that is where the
// pill goes (the window's own monitor when the point is on none). Each read
// of the monitors is a handful of X round trips on the way to the map.
// The size last asked of the pill window (physical pixels), so that an
// unchanged one is not asked again.
struct PillSizeSent {
  std::mutex lock;
  std::optional<std::pair<std::int32_t, std::int32_t>> size;
};

// `known`: the monitor at the point, when already known (no read then).
// `sent`: when given, a size equal to the last one sent is not sent again.
PlacedRect place_pill(WindowDesk& desk, double width, double height, os::Point at, std::int32_t gap_x,
                      std::int32_t gap_y, std::optional<os::Monitor> known = std::nullopt,
                      PillSizeSent* sent = nullptr);

// A fresh selection the pill now stands for; shows the window beside the
// selection's pointer point and starts its watch. `verdict` is the
// selection's private-window verdict cell.
void show_pill(const Pill& pill, const selection::Selection& selection, PrivateVerdict verdict,
               std::uint64_t hide_after_ms);

// The body of one show's watch: every 100 ms, ends when the pill is hidden or
// shown anew, restarts its timer while the menu is open, and hides the pill
// (counted) after hide_after_ms (0: never for lack of use) or once the
// pointer is outside the pill and more than 160 px from `anchor`.
void pill_watch_thread(const Pill& pill, std::uint64_t generation, std::uint64_t hide_after_ms, os::Point anchor);

// Hides the pill when it is shown. Counted (and the menu never opened): the
// activity line "Hidden because {reason}." and one skip for the program,
// which at the settings' suggestOffAfter sends "suggest-off".
void hide_pill(const Pill& pill, std::string_view reason, bool counted);

// A mouse press anywhere: outside the pill it is a counted dismissal.
void hide_pill_on_press(const Pill& pill, os::Point at);

// A key went down. Not a dismissal while only the read shortcut's own keys
// are held (`keys_of_read_held`, asked only when the pill shows): that press
// reads the selection, and the read hides the pill quietly itself.
void hide_pill_on_key(const Pill& pill, const std::function<bool()>& keys_of_read_held);

// Whether the keys held now belong to the read shortcut: one of its keys is
// down (its key or one of its modifiers) and no modifier it lacks.
// `is_down` answers for a virtual-key code.
bool only_read_keys_held(const Shortcut& read, const std::function<bool(std::uint16_t key)>& is_down);

// One more counted dismissal for the program (lower-cased); true exactly when
// the count now equals `limit`. Nothing is counted for limit 0 or a blank name.
bool count_skip(AppState& state, std::string_view program, std::uint32_t limit);
void reset_skip_count(AppState& state, std::string_view program);

// The commands' bodies.
void pill_clicked(const Pill& pill);
std::string pill_menu(const Pill& pill, bool open);
// A new width while the pill shows without its menu sizes the window again
// at its corner: the first show after start may come before the page has
// measured, and the default width cuts the menu button off.
void pill_measured(const Pill& pill, double width);
void pill_action(const Pill& pill, std::string_view action);

// Installs pill_clicked, pill_menu, pill_measured and pill_action.
void install_pill_commands(Dispatcher& dispatcher, Pill pill);

}  // namespace corvanth
