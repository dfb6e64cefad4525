/*
 * Gives the foreground to another window when one of the program's own goes away, and holds back
 * where the focus has already gone elsewhere. give_focus_back picks a target, classifies what is
 * in front and asks hand_back_allowed before it acts; focus_return_thread repeats that on a
 * schedule. The two threads meet in FrontApp: note_hand_back_front marks the open hand-back as
 * landed there, and the retries read that mark and focus_generation before each try.
 */
#include "focus/hand_back.h"

#include "parallel/thread_group.h"

namespace corvanth {

bool hand_back_allowed(bool pressed_elsewhere, FrontNow front, int attempt) {
  const bool nothing_shown_in_front = front == FrontNow::Nothing || front == FrontNow::OwnHidden;
  if (pressed_elsewhere) return attempt > 0 && nothing_shown_in_front;
  return nothing_shown_in_front || (front == FrontNow::ClosingVisible && attempt == 0);
}

FrontNow front_now(os::WindowFocus& windows, os::WindowHandle foreground, os::WindowHandle own_window) {
  if (foreground == 0) return FrontNow::Nothing;
  os::WindowHandle root = windows.root_window(foreground);
  if (root == 0) root = foreground;
  const auto owner = windows.owner(root);
  // An owner that cannot be read counts as foreign, and hand_back_allowed never acts on Foreign,
  // so such a window keeps the focus.
  if (!owner || owner->process != windows.own_process()) return FrontNow::Foreign;
  if (!windows.state(root).visible) return FrontNow::OwnHidden;
  return root == own_window ? FrontNow::ClosingVisible : FrontNow::OtherOwnVisible;
}

std::optional<os::WindowHandle> usable_app_window(const FrontApp& front, os::WindowFocus& windows) {
  const auto remembered = front.remembered();
  if (!remembered) return std::nullopt;
  const os::WindowState state = windows.state(remembered->window);
  if (!state.exists || !state.visible || state.minimized) return std::nullopt;
  // A destroyed window's handle may have gone to a new window since.
  if (windows.owner(remembered->window) != remembered->owner) return std::nullopt;
  return remembered->window;
}

std::optional<os::WindowHandle> hand_back_target(const FrontApp& front, os::WindowFocus& windows,
                                                 os::WindowHandle own_window) {
  // A copy, walked from the back because the latest window is last. The closing window is passed
  // over even while it is still shown, or the focus would go straight back to it.
  const std::vector<os::WindowHandle> own = front.own_fronts();
  for (auto it = own.rbegin(); it != own.rend(); ++it) {
    if (*it == own_window) continue;
    const os::WindowState state = windows.state(*it);
    if (state.exists && state.visible && !state.minimized) return *it;
  }
  return usable_app_window(front, windows);
}

void press_unassigned_key(os::Keyboard& keyboard) {
  keyboard.send({{os::vk::Unassigned, false}, {os::vk::Unassigned, true}});
}

void give_focus_back(FrontApp& front, os::WindowFocus& windows, os::Keyboard& keyboard, bool pressed_elsewhere,
                     os::WindowHandle own_window, int attempt) {
  const auto target = hand_back_target(front, windows, own_window);
  const os::WindowHandle foreground = windows.foreground_window();
  const FrontNow now = front_now(windows, foreground, own_window);
  if (!target) return;
  if (!hand_back_allowed(pressed_elsewhere, now, attempt)) return;
  // The target may already be in front, itself or through one of its child windows. Leaving here
  // also spares the key press below.
  if (foreground != 0 && (foreground == *target || windows.root_window(foreground) == *target)) return;
  // The key is sent only after a refusal, so a hand-back that works at once puts no input into the
  // system. The second call's result is not looked at; a failure is left to the next attempt, if
  // one remains.
  if (windows.set_foreground(*target)) return;
  press_unassigned_key(keyboard);
  windows.set_foreground(*target);
}

void note_hand_back_front(FrontApp& front, os::WindowFocus& windows, os::WindowHandle window) {
  const auto open = front.open_hand_back();
  // A newer focus request has changed the number, so this change of foreground says nothing about
  // the older hand-back.
  if (!open || front.focus_generation.load() != open->request) return;
  const FrontNow now = front_now(windows, window, open->own_window);
  if (now == FrontNow::Foreign || now == FrontNow::OtherOwnVisible) front.hand_back_landed(open->request);
}

void focus_return_thread(FrontApp& front, os::WindowFocus& windows, os::Keyboard& keyboard, os::Clock& clock,
                         std::uint64_t request, os::WindowHandle own_window, bool pressed_elsewhere) {
  // The schedule holds times since the request, so each sleep is the difference of two neighbours:
  // 100, 200 and 400 ms, which puts the tries at about 100, 300 and 700 ms.
  for (int attempt = 1; attempt < static_cast<int>(kFocusReturnSchedule.size()); ++attempt) {
    clock.sleep_for(kFocusReturnSchedule[attempt] - kFocusReturnSchedule[attempt - 1]);
    // Asked after the sleep, just before acting, because the focus may have moved while the thread
    // slept.
    if (this_thread_stopping() || front.focus_generation.load() != request || front.landed_since(request)) return;
    give_focus_back(front, windows, keyboard, pressed_elsewhere, own_window, attempt);
  }
}

}  // namespace corvanth
