#include "placement/focus_helpers.h"

#include <exception>
#include <thread>

#include "focus/hand_back.h"

namespace corvanth {

void focus_window(WindowDesk& desk, std::string_view window) {
  ++desk.front_app.focus_generation;  // a hand-back still being retried stops
  const auto handle = desk.shell.native_handle(window);
  if (!handle) {
    desk.shell.focus(window);
    return;
  }
  // The application in front until now is the one to give the foreground back to.
  const os::WindowHandle foreground = desk.windows.foreground_window();
  note_foreground(desk.front_app, desk.windows, foreground);
  // Where the desktop does not report our own windows coming forward
  // (Windows), this one is noted here.
  desk.front_app.note_own_front(*handle);
  if (foreground == *handle) return;
  if (desk.shell.focus(window)) return;
  press_unassigned_key(desk.keyboard);
  desk.shell.focus(window);
}

void return_focus(WindowDesk& desk, std::string_view window, bool pressed_elsewhere) {
  const std::uint64_t request = ++desk.front_app.focus_generation;
  const auto handle = desk.shell.native_handle(window);
  if (!handle) return;
  desk.front_app.begin_hand_back(request, *handle);
  give_focus_back(desk.front_app, desk.windows, desk.keyboard, pressed_elsewhere, *handle, 0);
  auto retries = [&front = desk.front_app, &windows = desk.windows, &keyboard = desk.keyboard, &clock = desk.clock,
                  request, own = *handle, pressed_elsewhere] {
    focus_return_thread(front, windows, keyboard, clock, request, own, pressed_elsewhere);
  };
  try {
    if (desk.start_thread) {
      desk.start_thread(std::move(retries));
    } else {
      std::thread(std::move(retries)).detach();
    }
  } catch (const std::exception&) {
    // No retries, then: the first try stands alone.
  }
}

}  // namespace corvanth
