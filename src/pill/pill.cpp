/*
 * Keeps one shared record of the pill's selection, position and visibility, and moves it through
 * show, watch, menu, click and hide. A show stores the selection under a new generation number,
 * queues the placing on the main thread and starts a watch that polls until that generation is
 * hidden or replaced. Each path copies what it needs under the lock and lets go before it touches
 * the window, so results that come back later are matched by generation. Dismissals that count
 * feed a per-program tally, which can lead to an offer to turn the program off.
 */
#include "pill/pill.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <thread>
#include <nlohmann/json.hpp>

#include "activity/activity.h"
#include "os/input.h"
#include "dispatch/dispatcher.h"
#include "read/verdict.h"
#include "settings/apply_settings.h"
#include "parallel/thread_group.h"
#include "shortcuts/shortcut.h"
#include "support/text.h"
#include "support/white_space.h"

namespace corvanth {

namespace {

Settings settings_copy(AppState& state) {
  std::lock_guard lock(state.settings_lock);
  return state.settings;
}

// Starting can throw std::system_error, also from a thread group that is already stopping. It is
// caught here so that the show itself still goes through.
void start(const Pill& pill, std::function<void()> body) {
  try {
    if (pill.start_thread) {
      pill.start_thread(std::move(body));
    } else {
      std::thread(std::move(body)).detach();
    }
  } catch (const std::exception&) {
    // No watch for this show: a press, a key or a wheel turn still hides it.
  }
}

void hide_window(const Pill& pill) {
  Shell& shell = pill.shell;
  // Captures the shell and not the Pill, since the job may run after the caller's Pill is gone.
  shell.run_on_main([&shell] { shell.hide(kPillLabel); });
}

std::string suggest_off_json(std::string_view program) {
  nlohmann::ordered_json payload;
  payload["name"] = shown_app_name(program);
  payload["program"] = std::string(program);
  // dump throws on invalid UTF-8 by default; with `replace`, a badly encoded program name still
  // gives a payload.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

double pill_width(std::optional<double> measured) {
  // NaN must be caught before the clamp, which would let it through. For finite values, 140.2
  // becomes 141 and 90 becomes 120.
  if (!measured || !std::isfinite(*measured)) return kPillWidth;
  return std::clamp(std::ceil(*measured), kPillMinWidth, kPillMaxWidth);
}

bool inside(const PlacedRect& rect, os::Point point) {
  // Summed in 64 bits, because a 32-bit x plus width could overflow near the end of the range.
  const std::int64_t right = std::int64_t{rect.x} + rect.width, bottom = std::int64_t{rect.y} + rect.height;
  return point.x >= rect.x && point.x < right && point.y >= rect.y && point.y < bottom;
}

void learn_monitors(KnownMonitors& known, std::vector<os::Monitor> monitors) {
  std::lock_guard lock(known.lock);
  known.monitors = std::move(monitors);
  // The age counts from the storing, under the same lock, so a list is never seen with another
  // list's time.
  known.read_at = std::chrono::steady_clock::now();
}

std::optional<os::Monitor> known_monitor_at(KnownMonitors& known, os::Point at,
                                            std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(known.lock);
  // The default time point means nothing was read yet. `now` can lie before read_at when another
  // thread stored a reading after the caller took its time; that counts as not fresh too. A
  // reading exactly 5000 ms old still stands.
  if (known.read_at == std::chrono::steady_clock::time_point{} || now < known.read_at ||
      now - known.read_at > KnownMonitors::kFresh)
    return std::nullopt;
  for (const os::Monitor& monitor : known.monitors) {
    const os::WorkArea& b = monitor.bounds;
    // The offset is taken in 64 bits and the far edge is outside. For left -1920 and width 1920, x
    // = -1 gives 1919 and is held, while x = 0 gives 1920 and is not.
    if (at.x >= b.left && at.y >= b.top && at.x - std::int64_t{b.left} < std::int64_t{b.width} &&
        at.y - std::int64_t{b.top} < std::int64_t{b.height})
      return monitor;
  }
  return std::nullopt;
}

PlacedRect place_pill(WindowDesk& desk, double width, double height, os::Point at, std::int32_t gap_x,
                      std::int32_t gap_y, std::optional<os::Monitor> known, PillSizeSent* sent) {
  const std::optional<os::Monitor> monitor = known ? known : desk.monitors.monitor_at(at);
  if (!monitor) {
    if (sent) {
      std::lock_guard lock(sent->lock);
      // size_and_place sizes the window by itself, so the remembered size may no longer be true.
      // Forgetting it makes the next call send its size.
      sent->size.reset();
    }
    return size_and_place(desk, kPillLabel, width, height, at, gap_x, gap_y);
  }
  // A zero, negative or non-finite scale would spoil both size and position, so it counts as 1.
  const double scale = std::isfinite(monitor->scale) && monitor->scale > 0 ? monitor->scale : 1.0;
  const std::int32_t physical_width = to_physical(width, scale);
  const std::int32_t physical_height = to_physical(height, scale);
  const std::pair size{std::max(0, physical_width), std::max(0, physical_height)};
  bool same = false;
  if (sent) {
    std::lock_guard lock(sent->lock);
    // Compared and replaced in one locked step; the new size is recorded before it is sent.
    same = sent->size == size;
    sent->size = size;
  }
  // An unchanged size is not asked again: no resize is queued on the way to the map.
  if (!same) desk.shell.set_size(kPillLabel, size.first, size.second);
  const os::Point corner = place_in(monitor->work_area, at, gap_x, gap_y, physical_width, physical_height);
  desk.shell.set_position(kPillLabel, corner.x, corner.y);
  return {corner.x, corner.y, physical_width, physical_height};
}

void show_pill(const Pill& pill, const selection::Selection& selection, PrivateVerdict verdict,
               std::uint64_t hide_after_ms) {
  if (!pill.shell.has_window(kPillLabel)) return;  // the verdict reference goes with the argument
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(pill.pill.lock);
    // The new number retires the watch of the previous show and leaves `placed` behind until the
    // main-thread job has run. At the third show, generation is 3 and `placed` at most 2, so
    // pill_measured leaves the sizing to that job.
    generation = ++pill.pill.generation;
    pill.pill.shown = true;
    pill.pill.menu_open = false;
    pill.pill.touched = false;
    pill.pill.text = selection.text;
    pill.pill.program = selection.app;
    pill.pill.title = selection.title;
    pill.pill.target = PasteTarget{selection.window, selection.focus, selection.editable};
    pill.pill.verdict = std::move(verdict);
  }
  const os::Point anchor = selection.cursor;
  // The facts are read here, off the main thread, when the press did not
  // already; then one main-thread job sizes, places, tells the page and maps,
  // so the window is configured once before its map.
  if (pill.learn_placement) pill.learn_placement(anchor);
  // The Pill is captured by value, because this job and the watch can outlive the caller's object.
  pill.shell.run_on_main([pill, anchor, generation] {
    // The width as measured by now: the page's report runs on this thread too.
    std::optional<double> measured;
    {
      std::lock_guard lock(pill.pill.lock);
      measured = pill.pill.measured_width;
    }
    const PlacedRect rect = pill.place(pill_width(measured), kPillHeight, anchor, kPillGapX, kPillGapY);
    {
      std::lock_guard lock(pill.pill.lock);
      // A newer show or a hide may have come meanwhile; the rectangle is still where the window is.
      pill.pill.rect = rect;
      // This show's own number, not the current one: if a newer show came meanwhile, the two
      // differ and pill_measured still waits for the newer placing.
      pill.pill.placed = generation;
    }
    pill.shell.emit_to(kPillLabel, "pill:show", "null");
    pill.shell.show(kPillLabel);
  });
  start(pill, [pill, generation, hide_after_ms, anchor] { pill_watch_thread(pill, generation, hide_after_ms, anchor); });
}

void pill_watch_thread(const Pill& pill, std::uint64_t generation, std::uint64_t hide_after_ms, os::Point anchor) {
  auto started = pill.clock.now();
  for (;;) {
    pill.clock.sleep_for(kPillTick);
    if (this_thread_stopping()) return;  // the program is ending
    bool current = false, menu_open = false;
    PlacedRect rect;
    {
      std::lock_guard lock(pill.pill.lock);
      // Read together with the rectangle under one lock. When show 2 comes while the watch of show
      // 1 sleeps, that watch finds 2 instead of 1 at its next tick and ends without hiding the new
      // pill.
      current = pill.pill.shown && pill.pill.generation == generation;
      menu_open = pill.pill.menu_open;
      rect = pill.pill.rect;
    }
    if (!current) return;
    if (menu_open) {
      // Closing the menu gives the full time again.
      started = pill.clock.now();
      continue;
    }
    const std::optional<os::Point> at = pill.pointer ? pill.pointer() : std::nullopt;
    if (at && inside(rect, *at)) {
      // A pill under the pointer is about to be used: it stays, and leaving
      // it gives the full time again.
      started = pill.clock.now();
      continue;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(pill.clock.now() - started).count();
    // Tested only once per tick, so a limit of 250 ms takes effect at about 300 ms. A negative
    // elapsed time is ruled out first, since the cast would turn it into a huge number and hide
    // the pill at once.
    if (hide_after_ms != 0 && elapsed >= 0 && static_cast<std::uint64_t>(elapsed) >= hide_after_ms) {
      hide_pill(pill, "you didn't use it", true);
      return;
    }
    // Without a pointer position the distance cannot be judged; only the time limit above still
    // applies.
    if (!at) continue;
    const double dx = static_cast<double>(at->x) - anchor.x, dy = static_cast<double>(at->y) - anchor.y;
    // Squares are compared, which needs no root: 160 * 160 is 25600. A move of 96 by 128 gives
    // exactly 25600 and keeps the pill; 97 by 128 hides it.
    if (dx * dx + dy * dy > static_cast<double>(kPillLeaveDistance * kPillLeaveDistance)) {
      hide_pill(pill, "the mouse moved away", true);
      return;
    }
  }
}

void hide_pill(const Pill& pill, std::string_view reason, bool counted) {
  bool was_shown = false, touched = false;
  std::string program;
  {
    std::lock_guard lock(pill.pill.lock);
    // Reading and clearing `shown` in one locked step lets only one of several hides arriving
    // together, such as the watch and a press, go on to hide and count.
    was_shown = pill.pill.shown;
    pill.pill.shown = false;
    pill.pill.menu_open = false;
    program = pill.pill.program;
    touched = pill.pill.touched;
  }
  if (!was_shown) return;
  hide_window(pill);
  // Quiet hides end here, so the empty reason their callers pass is never put into a sentence.
  if (!counted || touched) return;
  emit_activity(pill.shell, false, program, "Hidden because " + std::string(reason) + ".");
  const std::uint32_t limit = settings_copy(pill.state).suggest_off_after;
  if (!count_skip(pill.state, program, limit)) return;
  pill.shell.emit_to("settings", "suggest-off", suggest_off_json(program));
  Shell& shell = pill.shell;
  shell.run_on_main([&shell] { shell.show_inactive("settings"); });
}

void hide_pill_on_press(const Pill& pill, os::Point at) {
  bool shown = false;
  PlacedRect rect;
  {
    std::lock_guard lock(pill.pill.lock);
    shown = pill.pill.shown;
    rect = pill.pill.rect;
  }
  // A press on the pill itself is the page's.
  if (shown && !inside(rect, at)) hide_pill(pill, "you clicked elsewhere", true);
}

void hide_pill_on_key(const Pill& pill, const std::function<bool()>& keys_of_read_held) {
  {
    std::lock_guard lock(pill.pill.lock);
    if (!pill.pill.shown) return;
  }
  if (keys_of_read_held && keys_of_read_held()) return;
  hide_pill(pill, "a key was pressed", true);
}

bool only_read_keys_held(const Shortcut& read, const std::function<bool(std::uint16_t key)>& is_down) {
  const bool ctrl = is_down(os::vk::Control), alt = is_down(os::vk::Menu), shift = is_down(os::vk::Shift);
  // For a read shortcut of Ctrl+Alt+R, Ctrl alone passes, Ctrl+Shift fails, and R alone passes at
  // the return below. Other ordinary keys are not asked about.
  if ((ctrl && !read.ctrl) || (alt && !read.alt) || (shift && !read.shift)) return false;
  return ctrl || alt || shift || is_down(static_cast<std::uint16_t>(virtual_key(read.key)));
}

bool count_skip(AppState& state, std::string_view program, std::uint32_t limit) {
  if (limit == 0 || trim_white_space(program).empty()) return false;
  std::lock_guard lock(state.skip_counts_lock);
  // A program not counted before starts at 0 here.
  std::uint32_t& count = state.skip_counts[to_lower(program)];
  // Stopping at the maximum keeps the count from wrapping to 0 and reaching the limit a second
  // time.
  if (count < UINT32_MAX) ++count;
  // Equality makes the offer come once: with a limit of 3, the third dismissal gives true and the
  // fourth false.
  return count == limit;
}

void reset_skip_count(AppState& state, std::string_view program) {
  std::lock_guard lock(state.skip_counts_lock);
  // The next dismissal counts as the first again, so the offer can return after a full new run of
  // skips.
  state.skip_counts.erase(to_lower(program));
}

void pill_clicked(const Pill& pill) {
  // Stands before the check for a stale click, so such a click marks use as well.
  pill.updates.used.store(true);
  std::optional<ShowText> show;
  os::Point corner;
  std::string program;
  {
    std::lock_guard lock(pill.pill.lock);
    // A click the page sent for a pill already gone is stale.
    if (!pill.pill.shown) return;
    // Cleared directly rather than through hide_pill, so a click is not a dismissal; the watch
    // ends at its next tick. The text, corner and program are taken under the same lock, so they
    // belong to one show.
    pill.pill.shown = false;
    show = make_show_text(pill.pill.text, pill.pill.program, pill.pill.title, pill.pill.target, pill.pill.verdict);
    corner = {pill.pill.rect.x, pill.pill.rect.y};
    program = pill.pill.program;
  }
  hide_window(pill);
  // When an update is required, the player stays closed and the skip count is kept.
  if (pill.update_required && pill.update_required(corner)) return;
  reset_skip_count(pill.state, program);
  emit_activity(pill.shell, true, program, "You opened Corvanth from the button.");
  // `show` is set here: the only path that leaves it empty has already returned.
  if (pill.show_player) pill.show_player(std::move(*show), corner.x, corner.y);
}

std::string pill_menu(const Pill& pill, bool open) {
  std::string program;
  os::Point corner;
  std::optional<double> measured;
  {
    std::lock_guard lock(pill.pill.lock);
    pill.pill.menu_open = open;
    // Closing the menu does not clear this; only the next show does.
    pill.pill.touched = pill.pill.touched || open;
    program = pill.pill.program;
    corner = {pill.pill.rect.x, pill.pill.rect.y};
    measured = pill.pill.measured_width;
  }
  std::string name = shown_app_name(program);
  if (pill.shell.has_window(kPillLabel)) {
    // The gaps are 0 because the corner is already the window's own; adding them again would shift
    // the pill at each opening and closing. The returned rectangle is stored, so closing starts
    // from wherever the open menu was placed.
    const PlacedRect rect = open ? pill.place(kPillMenuWidth, kPillMenuHeight, corner, 0, 0)
                                 : pill.place(pill_width(measured), kPillHeight, corner, 0, 0);
    std::lock_guard lock(pill.pill.lock);
    pill.pill.rect = rect;
  }
  return name;
}

void pill_measured(const Pill& pill, double width) {
  std::optional<os::Point> corner;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(pill.pill.lock);
    // The held widths are compared, not the raw ones: going from 90 to 110 gives 120 both times
    // and needs no resize.
    const bool wider_or_narrower = pill_width(width) != pill_width(pill.pill.measured_width);
    pill.pill.measured_width = width;
    generation = pill.pill.generation;
    // Before its show has placed it, the show itself takes the new width.
    if (wider_or_narrower && pill.pill.shown && !pill.pill.menu_open && pill.pill.placed == generation)
      corner = os::Point{pill.pill.rect.x, pill.pill.rect.y};
  }
  if (!corner || !pill.shell.has_window(kPillLabel)) return;
  const PlacedRect rect = pill.place(pill_width(width), kPillHeight, *corner, 0, 0);
  std::lock_guard lock(pill.pill.lock);
  // The placing ran without the lock; if a new show began meanwhile, its rectangle must not be
  // overwritten by this older one.
  if (pill.pill.generation == generation) pill.pill.rect = rect;
}

void pill_action(const Pill& pill, std::string_view action) {
  std::string program;
  {
    std::lock_guard lock(pill.pill.lock);
    // A choice from a menu whose pill is gone is stale: it would act on an
    // older selection's program.
    if (!pill.pill.shown) return;
    program = pill.pill.program;
  }
  // The choices edit this copy, which is applied only at the end, so the early returns leave the
  // settings as they were.
  Settings copy = settings_copy(pill.state);
  std::string message;
  if (action == "hotkeyOnly") {
    copy.mode = Mode::HotkeyOnly;
    message = "Corvanth now opens only with " + format_shortcut(copy.shortcuts.read) + ".";
  } else if (action == "exclude") {
    const std::string name = off_list_name(program);
    if (name.empty()) {
      // A window whose program could not be told: there is nothing to turn
      // off, and an empty name on the list would match no program at all.
      hide_pill(pill, "", false);
      return;
    }
    // Past the limits a save keeps to, nothing is saved: the list would be
    // one the settings window could never save again.
    if (auto full = off_list_full(copy, name)) {
      hide_pill(pill, "", false);
      emit_activity(pill.shell, false, program, *full);
      return;
    }
    copy.excluded_apps.insert(name);
    message = "Corvanth is now off in this app. Turn it back on at the top of Settings.";
  } else if (action == "pause") {
    copy.paused = true;
    message = "Corvanth is paused. Turn it back on from the tray icon or the top of Settings.";
  } else {
    // An action not named above lands here too. The copy stays unedited in this branch, though it
    // is still applied below.
    if (pill.focus_settings) pill.focus_settings();
    message = "Settings opened.";
  }
  // Not counted, since choosing from the menu is a use of the pill.
  hide_pill(pill, "", false);
  apply_settings(pill.state, pill.shell, copy);
  emit_activity(pill.shell, false, program, message);
}

// Each handler keeps its own copy of the Pill, so the argument may go once this returns; what its
// references point to must outlive the handlers.
void install_pill_commands(Dispatcher& dispatcher, Pill pill) {
  dispatcher.set_body("pill_clicked", [pill](const Call&) {
    pill_clicked(pill);
    return Answer::ok();
  });
  dispatcher.set_body("pill_menu", [pill](const Call& call) {
    return Answer::ok(pill_menu(pill, call.arg("open").get<bool>()));
  });
  dispatcher.set_body("pill_measured", [pill](const Call& call) {
    pill_measured(pill, call.arg("width").get<double>());
    return Answer::ok();
  });
  dispatcher.set_body("pill_action", [pill](const Call& call) {
    pill_action(pill, call.arg("action").get<std::string>());
    return Answer::ok();
  });
}

}  // namespace corvanth
