#pragma once
// The tray icon and its menu, made once at set-up, and what each item does.
// The texts that change later go to their keepers: the Ask and grab items
// to the live shortcuts (a changed shortcut renames them), the pause item
// and the tooltip to the tray's paused state (every applied `paused`).
//
// Threads: build_tray and on_tray_menu run on the main thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shell/tray_host.h"

namespace corvanth {

class App;

// The menu's items from top to bottom (they are made in another order).
inline constexpr std::array<std::string_view, 6> kTrayMenuOrder = {"ask", "grab", "open", "pause", "update", "quit"};

// Makes the items, the menu and the icon; answers the first error, and the
// program does not start. Items made so far stay unused.
std::optional<std::string> build_tray(App& app, TrayHost& host);

// Carries out one tray menu item by its id; an unknown id does nothing.
void on_tray_menu(App& app, std::string_view id);

}  // namespace corvanth
