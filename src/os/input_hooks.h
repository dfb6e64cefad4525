#pragma once
// The desktop's raw input as the selection watcher needs it: button
// presses and releases with the pointer's place, wheel turns and key
// presses, from anywhere on the desktop, without taking any of it away from
// the application it goes to.
//
// Windows: WH_MOUSE_LL and WH_KEYBOARD_LL on a thread of their own with a
// message loop. X11: XInput2 raw events on a connection of the hook thread's
// own, the pointer's place from XQueryPointer. Either way the hook thread is
// "corvanth-input-hooks" and the sink is called on it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "os/foreground.h"

namespace corvanth::os {

// The numbers are part of the record.
enum class RawKind : std::uint8_t {
  LeftDown = 0,
  LeftUp = 1,
  OtherDown = 2,  // right, middle or an extra button
  Wheel = 3,      // vertical or horizontal
  Key = 4,        // a key went down that the program did not send itself
};

// One event, with what is known only at the moment it happens.
struct RawInput {
  RawKind kind = RawKind::Key;
  Point point;  // button kinds only: the pointer in screen pixels
  // The event's own time in milliseconds on the desktop's input clock
  // (Windows: the hook structure's time; X11: the server time). It wraps:
  // only differences taken in 32 bits mean anything.
  std::uint32_t time_ms = 0;
  bool space_held = false;  // LeftUp only: Space was down when the button came up
  bool operator==(const RawInput&) const = default;
};

// Called on the hook thread for each event. It must return at once: the
// system waits for the hooks before the input goes on.
using RawInputSink = std::function<void(const RawInput&)>;

class InputHooks {
 public:
  virtual ~InputHooks() = default;
  // Starts the hook thread and waits until its hooks are in place; answers
  // why they could not be (the thread then ends, or idles on Windows, where
  // the hook thread's loop runs on after a failure). The hooks stay for the
  // whole run; a second start is a programming error the caller prevents.
  virtual std::optional<std::string> start(RawInputSink sink) = 0;
  // The system's double-click time, for a caller with no better source.
  virtual std::chrono::milliseconds double_click_time() = 0;
};

InputHooks& system_input_hooks();

}  // namespace corvanth::os
