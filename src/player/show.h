#pragma once
// Opening the player window on a text: the ShowText the page receives, the
// paste target and private verdict kept under a new show number, the
// window placed near the point the text was chosen at, the text sent, and
// the window shown and brought forward.
//
// Threads: show_player runs on its caller's thread (a read's own thread, a
// command) and returns without waiting for the window: its window work is
// handed to the GTK main thread through Shell::run_on_main.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/foreground.h"
#include "player/player.h"
#include "shell/shell.h"

namespace corvanth {

class Dispatcher;

struct ShowText {
  std::string text;
  std::string app;       // the program as the selection gives it
  std::string app_name;  // its familiar name
  std::string title;
  std::uint64_t selection = 0;  // set by show_player
  bool replaceable = false;
  bool cut = false;  // the text read was longer than the card keeps
  std::optional<PasteTarget> target;  // stays native
  PrivateVerdict verdict;             // stays native; null: none
};

// The card keeps this many characters of a text (counted as the page counts
// them, in UTF-16 code units); the read hands it no more.
inline constexpr std::size_t kShowTextUnits = 5000;

// The longest start of UTF-8 `text` that holds at most `units` UTF-16 code
// units and ends on a character boundary (a pair of surrogates is never
// split). A broken byte counts as the one U+FFFD the page would get.
std::string_view first_utf16_units(std::string_view text, std::size_t units);

// replaceable: a target with a window whose editable answer is yes or unknown.
// The text is cut to kShowTextUnits; `cut` tells whether it was longer.
ShowText make_show_text(std::string text, std::string app, std::string title, std::optional<PasteTarget> target,
                        PrivateVerdict verdict);
// The "player:show" payload: text, app, appName, title, replaceable, selection, in that order.
std::string show_text_json(const ShowText& show);

// Puts the window with this physical outer size near a point, with the gaps
// (to the right and below when it fits, else to the left and above, inside
// the monitor's work area). Main thread.
using PlaceNear = std::function<void(Shell& shell, std::string_view label, os::Point at, std::int32_t gap_x,
                                     std::int32_t gap_y, std::pair<std::int32_t, std::int32_t> size)>;
// Brings a window of the program to the front with the keyboard focus. Main thread.
using FocusWindow = std::function<void(Shell& shell, std::string_view label)>;

// Until the desktop's placement joins: the top-left corner at the point plus
// the gaps, with no monitor edge kept.
void place_near_unclamped(Shell& shell, std::string_view label, os::Point at, std::int32_t gap_x, std::int32_t gap_y,
                          std::pair<std::int32_t, std::int32_t> size);

struct PlayerWindow {
  Player& player;
  Shell& shell;
  PlaceNear place_near = place_near_unclamped;
  FocusWindow focus = [](Shell& shell, std::string_view label) { shell.focus(label); };
};

inline constexpr std::string_view kPlayerLabel = "player";
inline constexpr std::int32_t kPlayerWidth = 400;   // logical pixels
inline constexpr std::int32_t kPlayerHeight = 640;
// How long a show of the hidden window waits for its page to have drawn the
// new content before it maps anyway (a page that hangs still shows).
inline constexpr std::chrono::milliseconds kPaintWait{250};

void show_player(const PlayerWindow& window, ShowText show, std::int32_t x, std::int32_t y);
// The same for Ask, with its AskOpen payload as JSON text; the private words
// are not recorded and the kept target and verdict are cleared.
void show_player_ask(const PlayerWindow& window, std::string ask_open_json, std::int32_t x, std::int32_t y);

// Records the target and verdict of a new show; answers its number (the first is 1).
std::uint64_t remember_selection(Player& player, std::optional<PasteTarget> target, PrivateVerdict verdict);
// The verdict of the current show; none for any other number.
PrivateVerdict selection_verdict(Player& player, std::uint64_t number);
std::optional<PasteTarget> paste_target(Player& player);

// Whether the text of show `number` may have come from a private window:
// false only when its check said no within `wait`. Blocks up to `wait`.
bool selection_private(Player& player, std::uint64_t number,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

// Installs selection_private (a task command: it may wait).
void install_show_commands(Dispatcher& dispatcher, Player& player);

}  // namespace corvanth
