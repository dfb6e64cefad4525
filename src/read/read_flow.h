#pragma once
// The read flow: a read by the read shortcut (or a note's "Just this once")
// takes the selection and opens the player on it next to the selection, or
// says in the activity feed why nothing was read.
//
// Threads: spawn_read starts one unnamed thread per read and returns at once.
// The process-wide read lock (selection/read_lock.h) makes reads strictly
// one after another, the selection watcher's included, so two
// quick presses never interleave their clipboard work. The settings lock is
// held only while the settings are copied.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "os/foreground.h"
#include "parallel/later_thread.h"
#include "player/show.h"
#include "private_window/verdicts.h"
#include "selection/selection.h"
#include "settings/app_state.h"

namespace corvanth {

class Shell;

// What a read touches, handed in by app/ (and by tests).
struct ReadFlow {
  AppState& state;
  Shell& shell;
  // The foreground window's program as read.
  std::function<std::string()> foreground_program;
  // read_selection with gesture and explicit set and Space not held.
  std::function<std::variant<selection::Selection, selection::CaptureProblem>()> read_selection;
  // start_private_verdict for a program's window, the background check allowed.
  std::function<PrivateVerdict(std::string_view program, os::WindowHandle window, const ListedApps& listed)>
      private_verdict;
  // show_player.
  std::function<void(ShowText show, std::int32_t x, std::int32_t y)> show_player;
  // Hides the pill quietly. Empty: there is no pill yet.
  std::function<void()> hide_pill;
  // The per-program note for the trimmed, lower-cased name. Empty: the activity line alone.
  std::function<void(const std::string& program)> show_note;
  // The read shortcut pressed in one of Corvanth's own windows: the player
  // showing a text starts reading it aloud; any other does nothing. Empty:
  // nothing happens.
  std::function<void()> pressed_in_own_window;
  ThreadStarter start_thread;
};

// The player opens this far below the pointer recorded with the selection.
inline constexpr std::int32_t kReadDrop = 12;

// Starts read_thread on a new thread; a thread that cannot start loses the read.
void spawn_read(const ReadFlow& flow, bool from_shortcut);
// Holds the read lock across read_selected_text, then ends what it handed
// back with the lock let go: the next read need not wait for it.
void read_thread(const ReadFlow& flow, bool from_shortcut);
// The read and its answer. Hands back what of a copy goes on after the
// answer (the late-copy guard of a copy that never came, which keeps the
// clipboard lock), or null.
std::shared_ptr<selection::CopyEnd> read_selected_text(const ReadFlow& flow, bool from_shortcut);

}  // namespace corvanth
