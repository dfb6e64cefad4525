#pragma once
// How the tray shows whether Corvanth is paused: the pause item's text and
// the icon's tooltip. `Tray` is a managed state for the whole run, empty
// until the tray is built; from then on every applied change of `paused`
// goes through show_paused_state.
//
// Threads: any. The Tray lock is held only to copy what sets the texts; the
// texts are set after it is let go, and the setters hand the change to the
// main loop. The settings lock is held only to read `paused`.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "live_shortcuts/live.h"
#include "os/system.h"
#include "settings/app_state.h"

namespace corvanth {

struct Tray {
  std::mutex lock;
  // The pause item's text setter and the icon's tooltip setter, once kept.
  std::optional<std::pair<SetTrayText, SetTrayText>> kept;

  // Where the Windows build number is read (nothing elsewhere, or when unreadable).
  std::function<std::optional<std::uint32_t>()> windows_build = os::windows_build_number;
  // Whether that build shows the short paused tooltip; decided once per run.
  std::once_flag build_decided;
  bool short_tooltip = false;
};

// From this Windows build on, the paused tooltip is the short "Paused".
inline constexpr std::uint32_t kShortTooltipBuild = 22000;

struct PausedTexts {
  std::string item;     // "Pause Corvanth" / "Resume Corvanth"
  std::string tooltip;  // "Corvanth" / "Paused" / "Corvanth (paused)"
  bool operator==(const PausedTexts&) const = default;
};
PausedTexts paused_texts(bool paused, bool short_tooltip);

// The texts for `paused` on this system (the build decision made once).
PausedTexts tray_paused_texts(Tray& tray, bool paused);

// Sets the pause item's text and the tooltip for `paused`; nothing before the tray is kept.
void show_paused_state(Tray& tray, bool paused);

// Keeps the tray's pause item and tooltip (replacing any kept before) and
// shows the current `paused` on them.
void keep_tray(Tray& tray, AppState& state, SetTrayText pause_item, SetTrayText tooltip);

}  // namespace corvanth
