/*
 * Turns the paused flag into the tray's two texts and passes them to the kept setters, doing
 * nothing while none are kept.
 */
#include "turned_off/tray.h"

namespace corvanth {

PausedTexts paused_texts(bool paused, bool short_tooltip) {
  if (!paused) return {"Pause Corvanth", "Corvanth"};
  return {"Resume Corvanth", short_tooltip ? "Paused" : "Corvanth (paused)"};
}

PausedTexts tray_paused_texts(Tray& tray, bool paused) {
  std::call_once(tray.build_decided, [&tray] {
    const auto build = tray.windows_build ? tray.windows_build() : std::nullopt;
    // Build 22000 itself already counts as short; 21999 does not.
    tray.short_tooltip = build && *build >= kShortTooltipBuild;  // an unreadable build is an older one
  });
  return paused_texts(paused, tray.short_tooltip);
}

void show_paused_state(Tray& tray, bool paused) {
  const PausedTexts texts = tray_paused_texts(tray, paused);
  std::optional<std::pair<SetTrayText, SetTrayText>> kept;
  {
    std::lock_guard lock(tray.lock);
    // Copied so that the setters run without the lock, even if keep_tray replaces the pair
    // meanwhile.
    kept = tray.kept;
  }
  if (!kept) return;
  if (kept->first) kept->first(texts.item);
  if (kept->second) kept->second(texts.tooltip);
}

void keep_tray(Tray& tray, AppState& state, SetTrayText pause_item, SetTrayText tooltip) {
  {
    std::lock_guard lock(tray.lock);
    tray.kept.emplace(std::move(pause_item), std::move(tooltip));
  }
  // Read after the setters are kept, because a change shown earlier found none to call.
  bool paused;
  {
    std::lock_guard lock(state.settings_lock);
    paused = state.settings.paused;
  }
  show_paused_state(tray, paused);
}

}  // namespace corvanth
