#pragma once
// Handing the foreground back to the remembered application window when one
// of the program's windows (the player, the card, a snip overlay) goes away.
//
// give_focus_back runs on the caller's thread; focus_return_thread is the
// body of the short-lived retry thread that return_focus
// (placement/focus_helpers.h) starts. Neither takes a lock of its own.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "focus/front_app.h"
#include "os/clock.h"
#include "os/input.h"
#include "os/window_focus.h"

namespace corvanth {

// What holds the foreground when a hand-back is tried.
enum class FrontNow {
  Nothing,           // no foreground window
  Foreign,           // another process's window (or one whose process cannot be told)
  OwnHidden,         // a window of ours that is not shown
  ClosingVisible,    // the very window of ours that is going away, still shown
  OtherOwnVisible,   // another window of ours, shown
};

// Whether a hand-back may act. With pressed_elsewhere, the user's click on
// something else closed our window and decides where the focus goes: the
// first try never acts and later ones only while nothing, or a hidden window
// of ours, is in front. Otherwise it acts while nothing or a hidden window of
// ours is in front, and at the first try also while the closing window is.
bool hand_back_allowed(bool pressed_elsewhere, FrontNow front, int attempt);

// Classifies the foreground window `foreground` (0: none) for a hand-back
// from `own_window`.
FrontNow front_now(os::WindowFocus& windows, os::WindowHandle foreground, os::WindowHandle own_window);

// The remembered window when it can take the foreground: still a window,
// still the one noted (same owner), shown and not minimised.
std::optional<os::WindowHandle> usable_app_window(const FrontApp& front, os::WindowFocus& windows);

// Where a hand-back from `own_window` goes: the latest other window of ours
// that came to the front after the application window and is still shown
// and not minimised (the person brought it forward meanwhile), else the
// usable application window.
std::optional<os::WindowHandle> hand_back_target(const FrontApp& front, os::WindowFocus& windows,
                                                 os::WindowHandle own_window);

// Presses and releases the unassigned key 0xE8 in one batch, tagged with the
// input marker: the desktop then lets this process change the foreground.
void press_unassigned_key(os::Keyboard& keyboard);

// Brings the hand-back's target to the foreground when the rules allow it.
// attempt: 0 for the first try, 1 to 3 for the retries.
void give_focus_back(FrontApp& front, os::WindowFocus& windows, os::Keyboard& keyboard, bool pressed_elsewhere,
                     os::WindowHandle own_window, int attempt);

// The watcher's part in a hand-back still open (FrontApp::open_hand_back):
// the foreground `window` counts as landed when it is a foreign window or
// another shown window of ours, and the hand-back's retries then stop. Its
// window going away, a hidden window of ours or none does not count: on X11
// the window manager empties the active window between two windows, and a
// retry seeing that moment would take the focus from the window coming.
void note_hand_back_front(FrontApp& front, os::WindowFocus& windows, os::WindowHandle window);

// The hand-back's tries, after the request: attempt 0 (the caller's own) and
// the retries 1 to 3.
inline constexpr std::array<std::chrono::milliseconds, 4> kFocusReturnSchedule = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(100), std::chrono::milliseconds(300),
    std::chrono::milliseconds(700)};

// The retries 1 to 3 of the hand-back numbered `request`: sleeps until each
// one's time, then tries only while focus_generation still equals `request`
// and the foreground has not landed since the request (note_hand_back_front);
// the first time either no longer holds, the thread ends.
void focus_return_thread(FrontApp& front, os::WindowFocus& windows, os::Keyboard& keyboard, os::Clock& clock,
                         std::uint64_t request, os::WindowHandle own_window, bool pressed_elsewhere);

}  // namespace corvanth
