#include "settings/apply_settings.h"

#include "activity/activity.h"
#include "settings/unreadable_file.h"
#include "dispatch/dispatcher.h"
#include "errors/report.h"
#include "shell/shell.h"
#include "updates/updates.h"

namespace corvanth {

namespace {

constexpr std::string_view kDefaultsUsed = "its default settings";

// Keeps an unreadable settings.json aside and, with a shell, tells of it
// once; under path_lock.
UnreadableFile keep_settings_file(AppState& state, Shell* shell, std::string_view why,
                                  std::chrono::system_clock::time_point now) {
  UnreadableFile kept = keep_unreadable(state.settings_path, why, kDefaultsUsed, now);
  bool news;
  {
    std::lock_guard lock(state.settings_note_lock);
    news = state.settings_file_note != kept.text;
    state.settings_file_note = kept.text;
  }
  if (shell && (kept.fresh || news)) emit_activity(*shell, false, "", kept.text);
  return kept;
}

}  // namespace

void load_settings_state(AppState& state, const std::filesystem::path& path, std::chrono::system_clock::time_point now) {
  const SettingsOnDisk read = read_settings_file(path);
  {
    std::lock_guard lock(state.path_lock);
    state.settings_path = path;
    if (read.unreadable) keep_settings_file(state, nullptr, *read.unreadable, now);
  }
  {
    std::lock_guard lock(state.settings_lock);
    state.settings = read.settings.value_or(Settings{});
  }
  {
    std::lock_guard lock(state.first_launch_lock);
    state.first_launch = !read.settings.has_value();
  }
  state.live_delay_ms->store(read.settings.value_or(Settings{}).delay_ms);
}

void tell_settings_file_problem(AppState& state, Shell& shell) {
  if (auto problem = settings_file_problem(state)) emit_activity(shell, false, "", *problem);
}

std::optional<std::string> settings_file_problem(AppState& state) {
  std::lock_guard lock(state.settings_note_lock);
  return state.settings_file_note;
}

LoadedSettings get_settings(AppState& state) {
  // The first-launch flag is read inside the settings lock: the one place two
  // AppState locks are held together, always in this order.
  std::lock_guard settings_lock(state.settings_lock);
  LoadedSettings loaded{state.settings, false};
  {
    std::lock_guard first_launch_lock(state.first_launch_lock);
    loaded.first_launch = state.first_launch;
  }
  return loaded;
}

Applied save_settings(AppState& state, Shell& shell, Updates& updates, Settings incoming) {
  updates.used.store(true);
  {
    std::lock_guard lock(state.settings_lock);
    incoming.shortcuts = state.settings.shortcuts;
    incoming = keep_numbers_pages_cannot_hold(std::move(incoming), state.settings);
  }
  return apply_settings(state, shell, incoming);
}

Applied apply_settings(AppState& state, Shell& shell, const Settings& next) {
  state.live_delay_ms->store(next.delay_ms);

  bool was_paused;
  std::optional<std::string> not_saved;
  {
    // The path lock stays held until the record is replaced, so that two
    // overlapping applies leave the file and memory holding the same record.
    // The other locks are still taken one at a time, in the usual order.
    std::lock_guard path_lock(state.path_lock);
    // What is on disk now (a hand edit may have come since the start) is
    // read before it is written over, and kept when it cannot be read.
    std::optional<std::string> error;
    if (const SettingsOnDisk on_disk = read_settings_file(state.settings_path); on_disk.unreadable) {
      const UnreadableFile kept = keep_settings_file(state, &shell, *on_disk.unreadable, std::chrono::system_clock::now());
      if (!kept.may_write) error = "settings.json could not be read, and no copy of it could be kept";
    }
    if (!error) error = write_settings(state.settings_path, next);
    if (error) {
      not_saved = "Your choices couldn't be saved: " + *error;
      emit_activity(shell, false, "", *not_saved);
      report_caught("settings_save", *error);
    }
    {
      std::lock_guard lock(state.first_launch_lock);
      state.first_launch = false;
    }
    std::lock_guard lock(state.settings_lock);
    was_paused = state.settings.paused;
    state.settings = next;
  }
  if (was_paused != next.paused) {
    std::lock_guard lock(state.paused_said_lock);
    state.paused_said = false;  // the next refused selection says "paused" afresh
  }
  if (state.show_paused_state) state.show_paused_state(next.paused);
  shell.emit_to("settings", "settings", write_settings_compact(next));
  return {next, std::move(not_saved)};
}

void install_settings_commands(Dispatcher& dispatcher, AppState& state, Shell& shell, Updates& updates) {
  dispatcher.set_body("get_settings",
                      [&state](const Call&) { return Answer::ok_text(loaded_settings_json(get_settings(state))); });
  dispatcher.set_check("save_settings", "settings", check_settings_arg);
  dispatcher.set_body("save_settings", [&state, &shell, &updates](const Call& call) {
    auto read = settings_from_json(call.arg("settings"));
    // The dispatcher has already checked the argument, as written, with the same reader.
    if (auto* message = std::get_if<std::string>(&read)) return Answer::refuse(*message);
    Applied applied = save_settings(state, shell, updates, std::get<Settings>(std::move(read)));
    // In force but not written: the window must not show the change as saved.
    if (applied.not_saved) return Answer::refuse(std::move(*applied.not_saved));
    return Answer::ok_text(write_settings_compact(applied.settings));
  });
}

}  // namespace corvanth
