#pragma once
// The player page's window commands: player_fit, player_drag,
// player_dropped, player_pinned and player_closed, and the mouse press
// outside the card. They size and place the calling window, keep it on a
// monitor, remember where the bubble lives and hand the keyboard back.
//
// Threads: the commands run on the main thread (window operations are
// direct); report_pressed_outside may run on any thread and touches only
// Player's flags and the shell's event sending.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "player/placement.h"
#include "player/show.h"

namespace corvanth {

class Dispatcher;

struct PlacementWindow {
  Player& player;
  Shell& shell;
  // The work area of the monitor at a point (else the window's), none when unknown.
  std::function<std::optional<WorkArea>(std::string_view label, ScreenPair point)> work_area_at =
      [](std::string_view, ScreenPair) { return std::optional<WorkArea>{}; };
  // Every monitor's work area in the system's order.
  std::function<std::vector<WorkArea>(std::string_view label)> work_areas = [](std::string_view) {
    return std::vector<WorkArea>{};
  };
  PlaceNear place_near = place_near_unclamped;
  // Hands the keyboard back to the application the person was in.
  std::function<void(std::string_view label, bool pressed_elsewhere)> return_focus = [](std::string_view, bool) {};
  // Cancels a hand-back still pending (the bubble turned back into the card).
  std::function<void()> cancel_focus_return = [] {};
  // The pointer on the screen, physical pixels.
  std::function<std::optional<ScreenPair>()> pointer = [] { return std::optional<ScreenPair>{}; };
};

ScreenPair keep_on_monitor(const PlacementWindow& window, std::string_view label, ScreenPair at, std::int32_t width,
                           std::int32_t height, std::optional<ScreenPair> current);
std::optional<ScreenPair> move_on_monitor(const PlacementWindow& window, std::string_view label, std::int32_t width,
                                          std::int32_t height, std::int32_t dx, std::int32_t dy);

void player_fit(const PlacementWindow& window, std::string_view label, double width, double height, bool bubble);
void player_drag(const PlacementWindow& window, std::string_view label, std::optional<std::pair<double, double>> press);
void player_dropped(const PlacementWindow& window, std::string_view label);
void player_pinned(Player& player, bool pinned);
void player_closed(const PlacementWindow& window, std::string_view label, bool pressed_elsewhere);
// The page's word that it drew what it was last sent, with the number of the
// text show it drew (none for other shows): the shell hears it unless a newer
// text was shown since.
void player_painted(const PlacementWindow& window, std::string_view label, std::optional<std::uint64_t> selection);

enum class ShownState { NotShown, Card, Bubble };
ShownState player_shown_state(Player& player);

void install_placement_commands(Dispatcher& dispatcher, PlacementWindow window);

}  // namespace corvanth

namespace corvanth {

// A window of this program on the screen, physical pixels.
struct OwnWindowBox {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// What a press outside the card needs to know about the screen.
struct PressOutside {
  Player& player;
  Shell& shell;
  // The visible windows of this program other than "settings".
  std::function<std::vector<OwnWindowBox>()> own_windows;
  // Whether the top-level window under the point (by its root owner) is this process's.
  std::function<bool(ScreenPair point)> own_window_at;
};

// A mouse press anywhere while the card shows: tells the player page when it
// landed outside every window of this program. Any thread.
void report_pressed_outside(const PressOutside& press, std::int32_t x, std::int32_t y);

}  // namespace corvanth
