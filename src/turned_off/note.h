#pragma once
// The note near the pointer: "Corvanth is paused" when a shortcut is
// pressed during a pause, "Corvanth is off in …" when the read shortcut is
// pressed in a program the user turned Corvanth off in. It offers to turn
// Corvanth back on, or to read just this once. Its window ("note") is made
// the first time a note is needed and then shown and hidden, never rebuilt;
// it never takes the keyboard focus.
//
// A note goes through: asked for (show_note: current, window hidden) →
// fitted (note_fit from its page: sized, placed, shown, an 8-second timer)
// → gone (a press outside it, its timer, a choice, or the next note).
// Every note has a generation; calls for an older one find nothing.
//
// Threads: show_note, take_note, expire_note and hide_note_on_press may run
// on any thread and never wait for the main thread; every window call and
// every event goes through Shell::run_on_main. note_fit and note_choice are
// command bodies on the main thread. The Notes lock is never held across a
// window call, an event, an activity line or apply_settings.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/foreground.h"
#include "settings/app_state.h"
#include "shell/shell.h"
#include "turned_off/notes.h"

namespace corvanth {

class Dispatcher;

enum class Choice { TurnOn, Once };

struct NoteButton {
  Choice choice = Choice::TurnOn;
  std::string label;
  bool operator==(const NoteButton&) const = default;
};

// What the note says: its message and its buttons, first the main one.
struct NoteContent {
  std::string message;
  std::vector<NoteButton> buttons;
  bool operator==(const NoteContent&) const = default;
};

struct NoteShown {
  std::uint64_t generation = 0;
  NoteContent content;
};

// The note window's size limits (logical pixels), its gap from the pointer
// (physical pixels) and how long a fitted note stays.
inline constexpr double kNoteMinWidth = 120, kNoteMaxWidth = 480;
inline constexpr double kNoteMinHeight = 40, kNoteMaxHeight = 200;
inline constexpr std::int32_t kNoteGapX = 10, kNoteGapY = 14;
inline constexpr std::chrono::milliseconds kNoteLifetime{8000};

// What the note works with; every reference lives for the run.
struct NoteDesk {
  Notes& notes;
  AppState& state;
  Shell& shell;
  // The pointer on the screen, physical pixels; nothing when unreadable.
  std::function<std::optional<os::Point>()> pointer;
  // Main thread: moves the note window beside `at` by the note's gap
  // (to the other side at a work area's edge, kept inside it) for its
  // physical size, and answers its top-left corner.
  std::function<os::Point(os::Point at, std::int32_t width, std::int32_t height)> place;
  // Runs `job` once `delay` has passed, on a thread of its own.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> job)> after;
  // Reads the selection now and opens the player on it (a read not from a shortcut).
  std::function<void()> read_now;
};

// The "note" window: hidden, frameless, transparent, fixed in size, on
// top, out of the taskbar, never focused nor activated, sized and placed by note_fit.
WindowSpec note_window_spec();

NoteContent note_content(const NoteAbout& about);
// {"generation":…,"message":…,"buttons":[{"choice":…,"label":…}]}, keys in this order.
std::string note_shown_json(const NoteShown& shown);
// The settings with the pause ended, or with the program taken out of excludedApps.
Settings turn_back_on(Settings settings, const NoteAbout& about);
// A logical length at a scale, rounded to whole pixels (halves away from zero).
std::int32_t note_pixels(double logical, double scale);

// Makes `about` the current note, replacing any other, and sends it to the
// note page (making the window first when there is none). Any thread.
void show_note(const NoteDesk& desk, const NoteAbout& about);
// The page measured the note: sizes it (limited to the note's bounds, at
// the window's scale), places it beside the pointer, shows it and starts its
// timer. Nothing for an older generation, a size that is not finite, or no note.
void note_fit(const NoteDesk& desk, std::uint64_t generation, double width, double height);
// What the note of `generation` was about, taking it away (and hiding its
// window); nothing when that note is no longer current. Any thread.
std::optional<NoteAbout> take_note(const NoteDesk& desk, std::uint64_t generation);
// The note timer's end: take_note for the generation it was started for.
void expire_note(const NoteDesk& desk, std::uint64_t generation);
// A left-button press at a screen point (physical pixels): a fitted note the
// press is outside of goes away. Any thread.
void hide_note_on_press(const NoteDesk& desk, std::int32_t x, std::int32_t y);
// The current note as the page shows it; nothing when there is none.
std::optional<NoteShown> note_current(Notes& notes);
// A button of the note of `generation`: turn back on (and, for a program,
// read now), or read just this once. Nothing for an older note.
void note_choice(const NoteDesk& desk, Choice choice, std::uint64_t generation);

// Installs note_current, note_fit and note_choice, with the strict reading
// of the choice ("turnOn" or "once").
void install_turned_off_commands(Dispatcher& dispatcher, NoteDesk desk);

}  // namespace corvanth
