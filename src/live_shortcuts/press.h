#pragma once
// The shortcut press dispatch: every report of the hotkey service comes
// here. Esc goes to the snip's cancel; a press of the read, ask or grab
// shortcut marks the program as used, masks the held modifiers (where the
// desktop needs it), asks the update gate, handles the paused state and
// starts the purpose's work.
//
// Thread rules: the service calls on_global_shortcut on its own delivery
// thread. The settings lock is held only while the press is matched and
// `paused` read; everything slow runs on threads of its own (the actions
// start theirs, the paused announcement gets one here), so the next press
// is never held up.
#include <functional>

#include "os/hotkeys.h"
#include "os/input.h"
#include "parallel/later_thread.h"
#include "settings/app_state.h"

namespace corvanth {

class Shell;
struct Updates;

// What a purpose press starts. Each starts a thread of its own and returns
// at once: the read (with its from-shortcut flag, so the per-program off
// rule applies), Ask, and the screen grab.
struct ShortcutActions {
  std::function<void()> read;
  std::function<void()> ask;
  std::function<void()> grab;
};

// Everything a press needs; made once at start-up and kept for the run.
struct ShortcutPress {
  AppState& state;
  Updates& updates;
  Shell& shell;
  os::Keyboard& keyboard;
  ShortcutActions actions;
  // The update gate with no screen point: true when a newer version is
  // required (it has then shown the card that says so). Empty: never blocks.
  std::function<bool()> update_required;
  // The paused note near the pointer, for no program. Empty: the activity line alone.
  std::function<void()> paused_note;
  // The snip's cancel on Esc, starting its own thread. Empty: Esc does nothing.
  std::function<void()> cancel_snip;
  // Starts an unnamed thread; one that cannot start loses the press.
  ThreadStarter start_thread;
};

// The hotkey service's handler: Pressed reports only; Esc with no modifier
// to the snip's cancel, whether or not a snip is open; any other chord to on_shortcut.
void on_global_shortcut(const ShortcutPress& press, const os::HotkeyEvent& event);
// The purpose press dispatch; a chord that is none of the three is ignored without trace.
void on_shortcut(const ShortcutPress& press, const os::Chord& chord);
// While paused: the activity line "Corvanth is paused." and the paused note.
void announce_paused(Shell& shell, const std::function<void()>& paused_note);


}  // namespace corvanth
