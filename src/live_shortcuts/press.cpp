/*
 * Turns one report of the hotkey service into at most one piece of work. Key-down reports pass
 * on_global_shortcut, and on_shortcut compares the chord with the shortcuts in the settings at
 * that moment, so a changed shortcut is matched without telling this code. The update gate comes
 * before the paused check: while it blocks, a paused press gets no paused note.
 */
#include "live_shortcuts/press.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include "activity/activity.h"
#include "live_shortcuts/live_shortcuts.h"
#include "updates/updates.h"

namespace corvanth {

void announce_paused(Shell& shell, const std::function<void()>& paused_note) {
  emit_activity(shell, false, "", "Corvanth is paused.");
  if (paused_note) paused_note();
}

void on_global_shortcut(const ShortcutPress& press, const os::HotkeyEvent& event) {
  if (event.state != os::KeyState::Pressed) return;
  // The whole chord is compared, so Esc with a modifier held goes on to on_shortcut.
  if (event.chord == os::Chord{os::kEscapeKey, false, false, false}) {
    if (press.cancel_snip) press.cancel_snip();
    return;
  }
  on_shortcut(press, event.chord);
}

void on_shortcut(const ShortcutPress& press, const os::Chord& chord) {
  std::optional<Purpose> purpose;
  bool paused = false;
  {
    std::lock_guard lock(press.state.settings_lock);
    const Saved& saved = press.state.settings.shortcuts;
    for (Purpose candidate : kPurposes) {
      if (hotkey_chord(saved.of(candidate)) == chord) {
        purpose = candidate;  // read before ask before grab
        break;
      }
    }
    paused = press.state.settings.paused;
  }
  if (!purpose) return;

  // Set ahead of the gate and the paused check, so a press they stop still counts as use.
  press.updates.used.store(true);
  if (press.keyboard.needs_menu_mask())
    press.keyboard.send({{os::vk::Unassigned, false}, {os::vk::Unassigned, true}});
  if (press.update_required && press.update_required()) return;

  if (paused) {
    try {
      // The thread may outlive this call, so it gets its own copy of the note.
      press.start_thread([&shell = press.shell, note = press.paused_note] { announce_paused(shell, note); });
    } catch (const std::exception& error) {
      std::fprintf(stderr, "CORVANTH_ERROR a shortcut press was lost: %s\n", error.what());
    }
    return;
  }
  const std::function<void()>& action =
      *purpose == Purpose::Read ? press.actions.read : *purpose == Purpose::Ask ? press.actions.ask : press.actions.grab;
  if (action) action();
}

}  // namespace corvanth
