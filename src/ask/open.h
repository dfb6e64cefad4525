#pragma once
// Opening Ask: the pill hidden, the windows listed and probed, a new
// generation opened over them, the player shown with the list at the
// pointer, and one activity line. Runs on a thread of its own (spawn_ask):
// listing waits on other applications.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/session.h"
#include "os/foreground.h"
#include "os/window_list.h"
#include "settings/app_state.h"

namespace corvanth {

// Where the player opens when the pointer cannot be read.
inline constexpr os::Point kAskFallbackAnchor{240, 160};

// What an opening touches, handed in by the application.
struct AskDesk {
  AppState& state;
  Session& session;
  os::WindowSystem& windows;
  std::function<void()> hide_pill;  // quietly: no reason, no skip counted
  // Returns once the shortcut's key is up (or after a bounded wait): while
  // it is down, its key grab takes the keyboard from the front application,
  // whose focused element then cannot be seen.
  std::function<void()> wait_shortcut_released;
  std::function<std::optional<os::WindowHandle>()> foreground;
  std::function<std::optional<os::Point>()> pointer;
  // show_player_ask with the "player:ask" payload.
  std::function<void(std::string ask_open_json, os::Point at)> show;
  std::function<void(std::string_view message)> activity;  // shown, no program
  // Starts the opening's thread (one the program's stop joins).
  std::function<void(std::function<void()>)> start_thread;
};

// A new generation over the items: it replaces the list and names the
// payload.
AskOpen ask_session_open(Session& session, std::vector<AskItem> items, std::vector<std::string> ticked);

// The thread body of an Ask opening.
void ask_from_shortcut(const AskDesk& desk);

// Starts an opening on a thread of its own (desk.start_thread); a thread
// that cannot start loses the opening (said on standard error).
void spawn_ask(AskDesk desk);

}  // namespace corvanth
