/*
 * Assembles the pill and the routes of the watcher's events as bundles of callbacks over the App's
 * services. watch_routes places a pill from pill_parts inside its after-selection part, then adds
 * what presses and held keys need. Every call of pill_parts makes a new window desk, while the
 * last size sent and the known monitors stay in app.states, so separately built pills still share
 * them. The callbacks keep references into the App, which must outlive them.
 */
#include "app/pill.h"

#include <chrono>
#include <future>
#include <memory>

#include "app/app.h"
#include "app/extension_check.h"
#include "app/shortcuts.h"
#include "app/updates.h"
#include "live_shortcuts/live_shortcuts.h"
#include "placement/focus_helpers.h"
#include "placement/placement.h"
#include "placement/window_desk.h"
#include "player/placement_commands.h"
#include "selection/services.h"

namespace corvanth {

namespace {

// How long the consumer waits for the main thread to tell where our windows are.
constexpr std::chrono::milliseconds kOwnWindowsWait{300};

}  // namespace

Pill pill_parts(App& app) {
  auto desk = std::make_shared<WindowDesk>(window_desk(app.shell, app.services, app.start_wait));
  Pill pill{app.state, app.states.pill, app.shell, app.states.updates, app.services.clock};
  // The pill's watch runs until the pill goes, or the program does.
  pill.start_thread = app.start_wait;
  KnownMonitors* known = &app.states.pill_monitors;
  PillSizeSent* sent = &app.states.pill_size_sent;
  // The monitor comes from the shared cache, looked up for this point and the current time, and
  // the shared record of the last size goes along with it.
  pill.place = [desk, known, sent](double width, double height, os::Point at, std::int32_t gap_x, std::int32_t gap_y) {
    return place_pill(*desk, width, height, at, gap_x, gap_y,
                      known_monitor_at(*known, at, std::chrono::steady_clock::now()), sent);
  };
  pill.learn_placement = [desk, known](std::optional<os::Point> at) {
    // A point whose monitor the cache can still name ends the work here. The system's monitors are
    // listed again only when there is no point or the lookup finds nothing.
    if (at && known_monitor_at(*known, *at, std::chrono::steady_clock::now())) return;
    learn_monitors(*known, desk->monitors.monitors());
  };
  pill.pointer = [&desktop = app.services.desktop] { return desktop.pointer_position(); };
  pill.update_required = [&app](std::optional<os::Point> at) { return update_blocks(app, at); };
  pill.show_player = [window = player_window(app)](ShowText show, std::int32_t x, std::int32_t y) {
    show_player(window, std::move(show), x, y);
  };
  pill.focus_settings = [desk, &shell = app.shell] {
    // The show is handed to the main thread before the focus is requested, because the window has
    // to be on its way to the screen before it can come forward.
    shell.run_on_main([&shell] { shell.show("settings"); });
    focus_window(*desk, "settings");
  };
  return pill;
}

WatchRoutes watch_routes(App& app) {
  WatchRoutes routes{AfterSelection{pill_parts(app)}};
  // Shared by the two callbacks below, so copying the routes copies a pointer and not the readers.
  auto readers = std::make_shared<selection::SelectionServices>(selection::selection_services(app.services));
  routes.after.browser_family = [readers](std::string_view program) { return readers->readers.browser_family(program); };
  routes.after.extension_status = [readers] { return readers->readers.extension_status(); };
  routes.after.private_verdict = [windows = app.services.windows](std::string_view program, os::WindowHandle window,
                                                                   const ListedApps& listed) {
    return start_private_verdict(windows, program, true, window, listed);
  };
  routes.after.extension_check = [&app] { start_extension_check(app, browser_extension::Trigger::Selection); };

  Shell& shell = app.shell;
  auto windows = app.services.windows;
  PressOutside press{app.states.player, shell,
                     [&shell] {
                       // Window sizes live on the main thread; a busy one answers no boxes.
                       auto boxes = std::make_shared<std::promise<std::vector<OwnWindowBox>>>();
                       // The promise is held by a shared pointer because the main thread may reach
                       // the job after the wait below has given up. The job's own copy keeps the
                       // promise alive until set_value.
                       auto answer = boxes->get_future();
                       shell.run_on_main([&shell, boxes] {
                         std::vector<OwnWindowBox> found;
                         for (std::string_view label : {"pill", "card", "player", "note"}) {
                           // A hidden window keeps a position and a size, so without this test its
                           // box would be counted as if it were on screen.
                           if (!shell.has_window(label) || !shell.is_visible(label)) continue;
                           auto at = shell.outer_position(label);
                           auto size = shell.outer_size(label);
                           if (at && size) found.push_back({at->first, at->second, size->first, size->second});
                         }
                         boxes->set_value(std::move(found));
                       });
                       // After 300 ms without an answer the list is empty, the same result as when
                       // none of the four windows is visible.
                       if (answer.wait_for(kOwnWindowsWait) != std::future_status::ready) return std::vector<OwnWindowBox>{};
                       return answer.get();
                     },
                     [windows](ScreenPair point) {
                       // The topmost window under the point, by its frame.
                       for (const os::WindowEntry& entry : windows->top_level_windows()) {
                         // A window without a frame can't be tested against the point, so the
                         // search goes on to the next one.
                         if (!entry.frame) continue;
                         const os::ScreenRect& r = *entry.frame;
                         // The left and top edges count as inside, the right and bottom ones do
                         // not: with left 100 and right 300, x = 299 is a hit and x = 300 is not.
                         // The first hit decides, so the result depends on the list running from
                         // front to back.
                         if (point.first >= r.left && point.first < r.right && point.second >= r.top &&
                             point.second < r.bottom)
                           return entry.own_process;
                       }
                       return false;
                     }};
  routes.pressed_outside = [press](os::Point at) { report_pressed_outside(press, at.x, at.y); };
  routes.note_press = [desk = note_desk(app)](os::Point at) { hide_note_on_press(desk, at.x, at.y); };
  routes.keys_of_read_held = [&state = app.state, &keyboard = app.services.keyboard] {
    // Read from the state at each call, so the keys compared are those of the shortcut set at that
    // moment.
    const Shortcut read = current_shortcuts(state).read;
    return only_read_keys_held(read, [&keyboard](std::uint16_t key) { return keyboard.is_down(key); });
  };
  return routes;
}

}  // namespace corvanth
