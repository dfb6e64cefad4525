/*
 * Connects the hotkey service to what a press starts, and builds the parts those actions use. An
 * event enters through the handler set in install_shortcut_press and goes to on_global_shortcut
 * with the bundle from shortcut_press, whose actions spawn a read, an ask or a grab. The player
 * window, its placement, the note and the read flow are bundles of callbacks too, built one from
 * another. Many callbacks hold references to the App or its services, so the App must outlive the
 * handler and any work it spawned.
 */
#include "app/shortcuts.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <system_error>
#include <thread>

#include "activity/activity.h"
#include "app/app.h"
#include "app/ask.h"
#include "app/pill.h"
#include "app/snip.h"
#include "app/updates.h"
#include "placement/focus_helpers.h"
#include "placement/placement.h"
#include "placement/window_desk.h"
#include "read/read_flow.h"
#include "selection/foreground.h"
#include "selection/services.h"
#include "support/stage_trace.h"

namespace corvanth {

LiveShortcuts live_shortcuts(App& app) {
  return {app.states.live, app.state, app.shell, app.states.updates, app.services.hotkeys,
          app.services.keyboard_layouts};
}

namespace {

WorkArea work_area_of(const os::WorkArea& area) {
  // Lengths are unsigned in the service and signed here. A length of 3,000,000,000 becomes
  // 2,147,483,647, where a plain cast would turn it negative.
  const auto span = [](std::uint32_t length) { return static_cast<std::int32_t>(std::min<std::uint32_t>(length, INT32_MAX)); };
  return {area.left, area.top, span(area.width), span(area.height)};
}

}  // namespace

PlayerWindow player_window(App& app) {
  PlayerWindow window{app.states.player, app.shell};
  // This callback and the focus one below each own a desk. They are mutable so that the desk can
  // be passed on as a modifiable object.
  window.place_near = [desk = window_desk(app.shell, app.services, app.start_wait)](Shell& shell, std::string_view label, os::Point at,
                                                                     std::int32_t gap_x, std::int32_t gap_y,
                                                                     std::pair<std::int32_t, std::int32_t> size) mutable {
    // place_near only works out the corner; the window moves with the set_position call that
    // follows.
    const os::Point corner = place_near(desk, label, at, gap_x, gap_y, size.first, size.second);
    shell.set_position(label, corner.x, corner.y);
  };
  window.focus = [desk = window_desk(app.shell, app.services, app.start_wait)](Shell&, std::string_view label) mutable {
    focus_window(desk, label);
  };
  return window;
}

PlacementWindow placement_window(App& app) {
  PlacementWindow window{app.states.player, app.shell};
  // One desk serves the callbacks below, so return_focus is given the same desk whose focus
  // generation cancel_focus_return advances.
  auto desk = std::make_shared<WindowDesk>(window_desk(app.shell, app.services, app.start_wait));
  window.work_area_at = [desk](std::string_view label, ScreenPair point) -> std::optional<WorkArea> {
    auto area = monitor_work_area(*desk, label, os::Point{point.first, point.second});
    // No work area for the label and point is passed on as nothing, not as an empty area.
    if (!area) return std::nullopt;
    return work_area_of(*area);
  };
  window.work_areas = [desk](std::string_view) {
    std::vector<WorkArea> areas;
    for (const os::Monitor& monitor : desk->monitors.monitors()) areas.push_back(work_area_of(monitor.work_area));
    return areas;
  };
  // Taken from a temporary player window. The copied callback carries its own desk, so it stays
  // usable after that temporary is gone.
  window.place_near = player_window(app).place_near;
  window.return_focus = [desk](std::string_view label, bool pressed_elsewhere) {
    return_focus(*desk, label, pressed_elsewhere);
  };
  // A newer focus request makes a pending hand-back stale.
  window.cancel_focus_return = [desk] { desk->front_app.focus_generation.fetch_add(1); };
  window.pointer = [&desktop = app.services.desktop]() -> std::optional<ScreenPair> {
    auto point = desktop.pointer_position();
    if (!point) return std::nullopt;
    return ScreenPair{point->x, point->y};
  };
  return window;
}

// The parts are given by position, so their order here must follow that of ReadFlow. Two callbacks
// with matching signatures could change places without a complaint from the compiler.
ReadFlow read_flow(App& app) {
  os::Services& services = app.services;
  return {
      app.state,
      app.shell,
      [&services] { return selection::foreground_window(services.desktop).app; },
      [&services] {
        // A copy's first text goes to the player while the copy ends.
        return selection::read_selection(selection::selection_services(services), true, true, false, true);
      },
      [windows = services.windows](std::string_view program, os::WindowHandle window, const ListedApps& listed) {
        return start_private_verdict(windows, program, true, window, listed);
      },
      [window = player_window(app)](ShowText show, std::int32_t x, std::int32_t y) {
        show_player(window, std::move(show), x, y);
      },
      // The read hides the pill quietly before it reads.
      [pill = pill_parts(app)] { hide_pill(pill, "", false); },
      [desk = note_desk(app)](const std::string& program) { show_note(desk, program); },
      [&shell = app.shell, &desktop = app.services.desktop] {
        // The front window is noted at the call, before the main thread gets its turn. The event
        // is sent only if that window was the player and the player is still visible when the job
        // runs; a handle of 0 never matches.
        const os::WindowHandle front = desktop.foreground().window;
        shell.run_on_main([&shell, front] {
          // The card's own sentence promises it: "Press … to listen."
          if (front != 0 && shell.native_handle(kPlayerLabel) == front && shell.is_visible(kPlayerLabel)) {
            shell.emit_to(kPlayerLabel, "player:listen", "null");
          }
        });
      },
      app.start_thread,
  };
}

NoteDesk note_desk(App& app) {
  return {
      app.states.notes,
      app.state,
      app.shell,
      [&desktop = app.services.desktop] { return desktop.pointer_position(); },
      [desk = std::make_shared<WindowDesk>(window_desk(app.shell, app.services, app.start_wait))](
          os::Point at, std::int32_t width, std::int32_t height) {
        return place_near(*desk, "note", at, kNoteGapX, kNoteGapY, width, height);
      },
      [start = app.start_wait](std::chrono::milliseconds delay, std::function<void()> job) {
        try {
          // The timer wakes at the program's end and then does nothing.
          start([delay, job = std::move(job)] {
            // The wait happens inside the started job, so the delayed work runs on that same
            // thread and the caller returns without waiting for the delay.
            if (sleep_unless_stopped(delay)) job();
          });
        } catch (const std::system_error&) {
          // Without its timer the note stays until a press outside it or a choice.
        }
      },
      // Made at the call: the read flow itself holds a note desk.
      [&app] { spawn_read(read_flow(app), false); },
  };
}

// The read flow and the two desks are built once and kept in the actions. Ask and grab call
// update_blocks at each press, so a block that begins after start-up still stops the next one
// before anything is spawned.
ShortcutActions shortcut_actions(App& app) {
  return {
      [flow = read_flow(app)] {
        trace_stage("key");
        spawn_read(flow, true);
      },
      [&app, desk = ask_desk(app)] {
        if (update_blocks(app)) return;
        spawn_ask(desk);
      },
      [&app, desk = snip_desk(app)] {
        trace_stage("snip-key");
        if (update_blocks(app)) return;
        spawn_grab(desk);
      },
  };
}

ShortcutPress shortcut_press(App& app) {
  return {
      app.state,
      app.states.updates,
      app.shell,
      app.services.keyboard,
      shortcut_actions(app),
      [&app] { return update_blocks(app); },
      [desk = note_desk(app)] { show_note(desk, PausedNote{}); },
      // Esc is registered only while a snip is open.
      [desk = snip_desk(app)] { cancel_snip_later(desk); },
      app.start_wait,
  };
}

void install_shortcut_press(App& app) {
  // The bundle is built once, here, and kept by the handler; each event is dispatched through that
  // same bundle.
  app.services.hotkeys.on_event(
      [press = shortcut_press(app)](const os::HotkeyEvent& event) { on_global_shortcut(press, event); });
}

}  // namespace corvanth
