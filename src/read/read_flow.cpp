#include "read/read_flow.h"

#include <mutex>

#include "activity/activity.h"
#include "live_shortcuts/live_shortcuts.h"
#include "read/verdict.h"
#include "selection/foreground.h"
#include "selection/read_lock.h"
#include "support/text.h"
#include "support/white_space.h"
#include "support/stage_trace.h"

namespace corvanth {

namespace {

Settings settings_copy(AppState& state) {
  std::lock_guard lock(state.settings_lock);
  return state.settings;
}

}  // namespace

void spawn_read(const ReadFlow& flow, bool from_shortcut) {
  flow.start_thread([flow, from_shortcut] { read_thread(flow, from_shortcut); });
}

void read_thread(const ReadFlow& flow, bool from_shortcut) {
  std::shared_ptr<selection::CopyEnd> rest;
  {
    std::lock_guard lock(selection::read_lock());
    rest = read_selected_text(flow, from_shortcut);
  }
  if (rest) rest->finish();
}

std::shared_ptr<selection::CopyEnd> read_selected_text(const ReadFlow& flow, bool from_shortcut) {
  trace_stage("read-start");
  if (flow.hide_pill) flow.hide_pill();
  if (from_shortcut) {
    const std::string program = flow.foreground_program();
    // Never a read (nor a copy key) in our own window.
    if (selection::is_own_program(program)) {
      if (flow.pressed_in_own_window) flow.pressed_in_own_window();
      return nullptr;
    }
    trace_stage("foreground");
    if (auto name = excluded_program(settings_copy(flow.state), program)) {
      // Nothing is read from a program the user turned off: its clipboard stays untouched.
      emit_activity(flow.shell, false, program, "Corvanth is off in this app, so nothing was read.");
      if (flow.show_note) flow.show_note(*name);
      return nullptr;
    }
  }
  auto read = flow.read_selection();
  trace_stage("read-done");
  selection::CaptureProblem problem = selection::CaptureProblem::Nothing;
  // A copy that never came: the answer is given before its guard ends.
  std::shared_ptr<selection::CopyEnd> guard;
  if (auto* selection = std::get_if<selection::Selection>(&read)) {
    if (selection->copy_end && !selection->copy_end->text_came()) guard = std::move(selection->copy_end);
    // A copy whose first text is only white space: what the application
    // copies next, if anything, is the selection.
    if (selection->copy_end && trim_white_space(selection->text).empty()) {
      if (auto later = selection::finish_copy(*selection)) selection->text = std::move(*later);
    }
    if (!trim_white_space(selection->text).empty()) {
      ListedApps listed = settings_copy(flow.state).excluded_apps;
      PrivateVerdict verdict = flow.private_verdict(selection->app, selection->window, listed);
      trace_stage("private-checks");
      PasteTarget target{selection->window, selection->focus, selection->editable};
      const std::string program = selection->app;
      const os::Point at = selection->cursor;
      // Kept for a second show when the copy still ends after the first.
      std::string shown;
      if (selection->copy_end) shown = selection->text;
      flow.show_player(make_show_text(std::move(selection->text), selection->app, selection->title, target, verdict),
                       at.x, at.y + kReadDrop);
      trace_stage("show-handed");
      // The copy ends (the user's clipboard goes back) while the player
      // draws the text; when the application copied again meanwhile, its
      // last copy is what the player shows, before the window is seen (the
      // page's word that it drew the first text no longer counts).
      if (auto later = selection::finish_copy(*selection);
          later && !trim_white_space(*later).empty() && *later != shown) {
        // Same window, same program: the check already under way answers it.
        flow.show_player(make_show_text(std::move(*later), selection->app, std::move(selection->title), target,
                                        std::move(verdict)),
                         at.x, at.y + kReadDrop);
        trace_stage("show-handed-again");
      }
      emit_activity(flow.shell, true, program, "Opened with the shortcut.");
      return nullptr;
    }
  } else {
    problem = std::get<selection::CaptureProblem>(read);
  }
  // A read that finds nothing names no program: the line is the message alone.
  emit_activity(flow.shell, false, "",
                selection::capture_problem_text(problem, shortcut_text(flow.state, Purpose::Read)));
  return guard;
}

}  // namespace corvanth
