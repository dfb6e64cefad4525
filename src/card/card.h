#pragma once
// The card: a small window beside a point on the screen. After a snip it
// shows the picked part of the screen while its text is read; while an
// update is required it shows the notice with the button that starts it.
// It is made hidden at set-up ("card", card.html), moved, shown and hidden,
// never closed.
//
// Threads: any thread may call; the window work is handed to the main
// thread (Shell::run_on_main, at once when already there) and never waited for.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/foreground.h"
#include "os/monitors.h"
#include "shell/shell.h"
#include "updates/updates.h"

namespace corvanth {

class Dispatcher;

inline constexpr std::string_view kCardLabel = "card";
// Physical pixels between the point and the card's top or bottom edge.
inline constexpr std::int32_t kCardGap = 8;

// What the card shows while the server requires a newer version is the
// update state's RequiredNotice (updates/updates.h).
// {title, text, button, busy}, in that order.
std::string required_notice_json(const RequiredNotice& notice);

// What the card acts through; every part lives for the run.
struct CardDesk {
  Shell& shell;
  // The work area of the monitor holding the point, else of the card's own
  // monitor; nothing when neither is known. Main thread.
  std::function<std::optional<os::WorkArea>(os::Point)> work_area_at;
  // focus_window and return_focus (pressed elsewhere: false) of the card.
  std::function<void()> focus;
  std::function<void()> return_focus;
  // Forgets the snip's picked box, so its picture never reaches the player.
  std::function<void()> forget_picked;
};

// Where the card's top-left corner goes for a point, in the work area:
// 8 pixels below the point (above it when there is no room below), its
// left edge at the point (its right edge when there is no room to the
// right), then held inside the area. No area: no bounds at all.
os::Point card_position(const std::optional<os::WorkArea>& area, os::Point at, std::int32_t width,
                        std::int32_t height);

// Places the card at the point (the picked box's bottom-right corner), sends
// "card:picture" with the generation, shows it and gives it the focus.
void show_card_picture(const CardDesk& desk, std::uint64_t generation, std::int32_t x, std::int32_t y);
// The same with "card:notice" and the notice.
void show_card_notice(const CardDesk& desk, const RequiredNotice& notice, std::int32_t x, std::int32_t y);
// Forgets the picked box, then hides the card.
void hide_card(const CardDesk& desk);
// Hands the foreground back to the application the user was in (when the
// card shows), then hide_card.
void close_card(const CardDesk& desk);

// Installs close_card.
void install_card_commands(Dispatcher& dispatcher, CardDesk desk);

}  // namespace corvanth
