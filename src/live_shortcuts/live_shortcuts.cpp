/*
 * Registers the program's shortcuts with the hotkey service, tells which of them another app or
 * the keyboard layout gets in the way of, and changes one on request. The chosen shortcuts live in
 * the settings and are copied out under the settings lock before use. register_shortcuts records
 * the purposes that failed in Live, and the problem texts read them from there. change_shortcut
 * checks a candidate, pauses the registrations, tests and registers it, applies the settings,
 * registers everything again and relabels the tray.
 */
#include "live_shortcuts/live_shortcuts.h"

#include <algorithm>

#include "settings/apply_settings.h"
#include "updates/updates.h"

namespace corvanth {

namespace {

// The name the program's test registration goes under; it never outlives can_register.
constexpr std::string_view kTestRegistration = "shortcut-test";

// The purpose's name is the key of its registration, so register_purpose and pause_shortcuts find
// the same entry.
std::string registration_name(Purpose purpose) { return std::string(purpose_name(purpose)); }

// Each "{}" takes the next value in turn. Once the values run out, a further "{}" stays as text,
// and values left over are dropped. Inserted text is not searched again, so braces inside a value
// come out unchanged.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // At the last character substr gives just one, which cannot match, so a lone "{" at the end is
    // copied as it is.
    if (pattern.substr(i, 2) == "{}" && value != values.end()) {
      text += *value++;
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

std::string taken_message(const Shortcut& shortcut) {
  return fill("Another app already uses {}.", {format_shortcut(shortcut)});
}

// The purpose's registration: one already in place for this chord counts.
bool register_purpose(const LiveShortcuts& live, Purpose purpose, const os::Chord& chord) {
  const std::string name = registration_name(purpose);
  // A different chord under the same name does not count and goes on to register_hotkey.
  if (live.hotkeys.registered(name) == chord) return true;
  // register_hotkey's answer tests true when it failed, hence the negation.
  return !live.hotkeys.register_hotkey(name, chord);  // the service's reason is dropped
}

bool unavailable_in(const std::vector<Purpose>& list, Purpose purpose) {
  return std::find(list.begin(), list.end(), purpose) != list.end();
}

// A purpose that another app holds is left out first, because its keys do not arrive whatever the
// layout does. A warning the person has already accepted is found by the shortcut's formatted
// text, the same form change_shortcut stores.
std::optional<KeyboardConflict> conflict_of(const LiveShortcuts& live, const Saved& current, Purpose purpose) {
  const Shortcut& shortcut = current.of(purpose);
  if (is_unavailable(live.live, purpose)) return std::nullopt;
  if (current.kept_after_warning.contains(format_shortcut(shortcut))) return std::nullopt;
  return keyboard_conflict(live.layouts, shortcut);
}

}  // namespace

// A code that key_of_code does not know gives key 0.
os::Chord hotkey_chord(const Shortcut& shortcut) {
  const Hotkey hotkey = to_hotkey(shortcut);
  return os::Chord{os::key_of_code(hotkey.code).value_or(0), (hotkey.modifiers & Hotkey::kControl) != 0,
                   (hotkey.modifiers & Hotkey::kAlt) != 0, (hotkey.modifiers & Hotkey::kShift) != 0};
}

// Returns a copy, so callers work on one consistent set of shortcuts without holding the settings
// lock.
Saved current_shortcuts(AppState& state) {
  std::lock_guard lock(state.settings_lock);
  return state.settings.shortcuts;
}

std::string shortcut_text(AppState& state, Purpose purpose) {
  return format_shortcut(current_shortcuts(state).of(purpose));
}

std::string tray_label(AppState& state, Purpose purpose) {
  return fill("{} ({})", {purpose_tray_title(purpose), shortcut_text(state, purpose)});
}

bool is_unavailable(Live& live, Purpose purpose) {
  std::lock_guard lock(live.unavailable_lock);
  return unavailable_in(live.unavailable, purpose);
}

void keep_tray_items(Live& live, std::vector<std::pair<Purpose, SetTrayText>> items) {
  std::lock_guard lock(live.tray_items_lock);
  live.tray_items = std::move(items);
}

bool register_shortcuts(const LiveShortcuts& live) {
  const Saved current = current_shortcuts(live.state);
  // Gathered in a local list first, so the lock is not held during the calls to the hotkey service
  // and readers see either the old list or the complete new one.
  std::vector<Purpose> failed;
  for (Purpose purpose : kPurposes)
    if (!register_purpose(live, purpose, hotkey_chord(current.of(purpose)))) failed.push_back(purpose);
  // Read before the list is moved away.
  const bool any = !failed.empty();
  std::lock_guard lock(live.live.unavailable_lock);
  live.live.unavailable = std::move(failed);
  return any;
}

void pause_shortcuts(const LiveShortcuts& live) {
  // Other registrations (the snip's Esc) go under names of their own and stay.
  for (Purpose purpose : kPurposes) {
    const std::string name = registration_name(purpose);
    if (live.hotkeys.registered(name)) live.hotkeys.unregister_hotkey(name);
  }
}

// Finds out by really registering the chord under the test name and removing it again at once. A
// chord already registered by the program counts as available without a test, so a true answer
// does not mean that the chord is unused.
bool can_register(const LiveShortcuts& live, const Shortcut& shortcut) {
  const os::Chord chord = hotkey_chord(shortcut);
  if (live.hotkeys.is_registered(chord)) return true;  // the program holds it
  if (live.hotkeys.register_hotkey(kTestRegistration, chord)) return false;
  live.hotkeys.unregister_hotkey(kTestRegistration);
  return true;
}

std::optional<KeyboardConflict> shortcut_conflict(const LiveShortcuts& live, Purpose purpose) {
  return conflict_of(live, current_shortcuts(live.state), purpose);
}

std::optional<std::string> shortcut_session_problem(const LiveShortcuts& live) {
  const Saved current = current_shortcuts(live.state);
  std::vector<Shortcut> held;
  std::vector<std::pair<Shortcut, KeyboardConflict>> conflicts;
  for (Purpose purpose : kPurposes) {
    // conflict_of answers nothing for a purpose found unavailable, so a held shortcut is told as
    // held and not as a layout conflict too.
    if (is_unavailable(live.live, purpose)) held.push_back(current.of(purpose));
    if (auto conflict = conflict_of(live, current, purpose)) conflicts.emplace_back(current.of(purpose), *conflict);
  }
  return shortcut_problems_text(held, conflicts);
}

std::vector<ShortcutItem> shortcut_items(const LiveShortcuts& live) {
  const Saved current = current_shortcuts(live.state);
  std::vector<ShortcutItem> items;
  for (Purpose purpose : kPurposes) {
    const Shortcut& shortcut = current.of(purpose);
    ShortcutItem item{purpose, shortcut_key_names(shortcut), shortcut == default_shortcut(purpose), std::nullopt};
    if (is_unavailable(live.live, purpose))
      item.problem = fill("Another app already uses {}, so it doesn't reach Corvanth.", {format_shortcut(shortcut)});
    else if (auto conflict = conflict_of(live, current, purpose))
      item.problem = conflict_problem_text(*conflict, shortcut);
    items.push_back(std::move(item));
  }
  return items;
}

ChangeOutcome change_shortcut(const LiveShortcuts& live, Purpose purpose, const std::optional<Pressed>& pressed,
                              bool anyway) {
  using Kind = ChangeOutcome::Kind;
  const Saved current = current_shortcuts(live.state);

  Shortcut candidate;
  // Without pressed keys the purpose goes back to its default, which is refused while another
  // purpose uses it. Pressed keys go through check_pressed, which answers with either a shortcut
  // or the text of a refusal. Both refusals come before the pause below and leave the
  // registrations untouched.
  if (!pressed) {
    candidate = default_shortcut(purpose);
    if (auto other = other_purpose_with(current, candidate, purpose))
      return {Kind::Refused,
              fill("{} is already your shortcut {}.", {format_shortcut(candidate), purpose_phrase(*other)}), {}};
  } else {
    auto checked = check_pressed(*pressed, purpose, current);
    if (auto* message = std::get_if<std::string>(&checked)) return {Kind::Refused, *message, {}};
    candidate = std::get<Shortcut>(checked);
  }

  // The program's own registrations must not count against the candidate.
  pause_shortcuts(live);
  if (!can_register(live, candidate)) return {Kind::Taken, taken_message(candidate), {}};
  // The warning carries the formatted shortcut along. A call with `anyway` set skips this check,
  // and the acceptance is recorded further down.
  if (!anyway)
    if (auto conflict = keyboard_conflict(live.layouts, candidate))
      return {Kind::Warning, conflict_warning_text(*conflict), format_shortcut(candidate)};
  // Registered before anything is saved: can_register gave the chord back after its test, so
  // another app may have taken it since.
  if (!register_purpose(live, purpose, hotkey_chord(candidate))) return {Kind::Taken, taken_message(candidate), {}};

  // Copied afresh instead of built from `current`, so other settings changed during the checks are
  // kept. The lock is released before apply_settings is called.
  Settings next;
  {
    std::lock_guard lock(live.state.settings_lock);
    next = live.state.settings;
  }
  next.shortcuts.of(purpose) = candidate;
  next.shortcuts = prune_kept(std::move(next.shortcuts));
  // Added after the pruning, so that prune_kept cannot drop the new entry.
  if (anyway) next.shortcuts.kept_after_warning.insert(format_shortcut(candidate));
  // A failed write is told there; the change stands, and the answer says it was not written.
  std::optional<std::string> not_saved = apply_settings(live.state, live.shell, next).not_saved;

  // Brings back the purposes paused above and renews the list of unavailable ones. The candidate's
  // registration is already in place and is not made again.
  register_shortcuts(live);
  {
    // tray_label takes the settings lock while this one is held, which is the permitted order.
    std::lock_guard lock(live.live.tray_items_lock);
    for (const auto& [item_purpose, set_text] : live.live.tray_items)
      if (set_text) set_text(tray_label(live.state, item_purpose));
  }
  live.updates.used.store(true);
  return {Kind::Saved, not_saved.value_or(""), {}};
}

std::optional<std::string> shortcut_missed(const LiveShortcuts& live, const Pressed& pressed) {
  // Escape is recognised by its code or by key code 27, whichever the press carries.
  if (pressed.meta || pressed.code == "Escape" || pressed.key_code == 27) return std::nullopt;
  const std::optional<Shortcut> shortcut = shortcut_from_pressed(pressed);
  if (!shortcut) return std::nullopt;
  const Saved current = current_shortcuts(live.state);
  // A press that matches one of the program's own shortcuts is never told as taken by another app.
  for (Purpose purpose : kPurposes)
    if (current.of(purpose) == *shortcut) return std::nullopt;
  if (shortcut_rules(*shortcut)) return std::nullopt;
  // The only step here that touches the hotkey service, so it comes after the checks that need no
  // registration.
  if (can_register(live, *shortcut)) return std::nullopt;
  return taken_message(*shortcut);
}

}  // namespace corvanth
