/*
 * Gathers what a snip needs from the App into one desk of callbacks, and starts a snip from such a
 * desk. The callbacks reach the pill, the card, the player and window focus, so the snip code
 * itself needs no App. The desk keeps references to the App's parts, which must outlive any snip
 * started from it.
 */
#include "app/snip.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "app/app.h"
#include "app/card.h"
#include "app/pill.h"
#include "app/shortcuts.h"
#include "live_shortcuts/live_shortcuts.h"
#include "live_shortcuts/press.h"
#include "placement/focus_helpers.h"
#include "placement/placement.h"
#include "placement/window_desk.h"
#include "selection/copy_fallback.h"

namespace corvanth {

SnipDesk snip_desk(App& app) {
  // Shared by the two focus callbacks, so taking the focus and giving it back go through the same
  // desk.
  auto desk = std::make_shared<WindowDesk>(window_desk(app.shell, app.services, app.start_wait));
  const CardDesk card = card_desk(app);
  os::Services& services = app.services;
  return {
      app.states.snip,
      app.state,
      app.shell,
      services.monitors,
      services.pictures,
      services.hotkeys,
      services.clock,
      [&services] { return selection::wait_modifiers_released(services.keyboard, services.clock); },
      [windows = services.windows] { return later_window_list(windows); },
      [windows = services.windows](PendingWindowList list, os::ScreenRect box, ListedApps listed) {
        // Both lists arrive by value and are moved on, so each call uses up the pending list it
        // was given.
        return later_private_windows(windows, std::move(list), box, std::move(listed));
      },
      [pill = pill_parts(app)] { hide_pill(pill, "", false); },
      [card] { hide_card(card); },
      [card](std::uint64_t generation, std::int32_t x, std::int32_t y) { show_card_picture(card, generation, x, y); },
      [desk](std::string_view label) { focus_window(*desk, label); },
      [desk](std::string_view label) { return_focus(*desk, label, false); },
      [window = player_window(app)](ShowText show, std::int32_t x, std::int32_t y) {
        show_player(window, std::move(show), x, y);
      },
      [&state = app.state] { return shortcut_text(state, Purpose::Grab); },
      app.start_wait,
  };
}

void spawn_grab(const SnipDesk& desk) {
  try {
    // The desk is copied into the job because the caller's may be gone before the snip ends. A
    // failed start is reported on stderr and goes no further.
    desk.start_thread([desk] { open_snip(desk); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "CORVANTH_SNIP the snip could not start: %s\n", error.what());
  }
}

}  // namespace corvanth
