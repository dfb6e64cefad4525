/*
 * Turns one finished selection into a pill or at most one activity line. A settings copy, the
 * browser family and the extension's status feed a single verdict. Only a Show verdict asks for
 * the private-window cell, which show_pill then takes over. The other verdicts end in silence or
 * in a line naming the reason.
 */
#include "pill/after_selection.h"

#include <mutex>

#include "activity/activity.h"
#include "read/verdict.h"

namespace corvanth {

// Only a definite No for page_works or a definite Yes for page_private counts against the
// extension. With an active extension, a private page still gives true when private_allowed is
// true for that browser.
bool extension_handles(std::optional<selection::BrowserFamily> browser, const selection::ExtensionStatus& status,
                       YesNo page_works, YesNo page_private) {
  if (!browser) return false;
  return status.active(*browser) && page_works != YesNo::No &&
         (page_private != YesNo::Yes || status.private_allowed(*browser));
}

void show_pill_after_selection(const AfterSelection& after, selection::Selection selection) {
  // Copied so that the settings lock is free again before the callbacks below run.
  Settings settings;
  {
    std::lock_guard lock(after.pill.state.settings_lock);
    settings = after.pill.state.settings;
  }
  if (after.extension_check) after.extension_check();
  const auto browser = after.browser_family ? after.browser_family(selection.app) : std::nullopt;
  const selection::ExtensionStatus status = after.extension_status ? after.extension_status() : selection::ExtensionStatus{};
  const bool extension = extension_handles(browser, status, selection.page_works, selection.page_private);
  const SelectionVerdict verdict =
      pill_selection_verdict(selection.text, selection.app, selection.quiet, selection.gesture, extension, settings,
                             selection.password_manager);
  if (verdict == SelectionVerdict::Show) {
    // With no way to check the window, the cell is already decided as private, the cautious
    // answer.
    PrivateVerdict cell = after.private_verdict
                              ? after.private_verdict(selection.app, selection.window, settings.excluded_apps)
                              : decided_verdict(true);
    show_pill(after.pill, selection, std::move(cell), settings.hide_after_ms);
    emit_activity(after.pill.shell, true, selection.app, verdict_text(verdict));
    return;
  }
  if (verdict == SelectionVerdict::OwnWindow || verdict == SelectionVerdict::NothingNew) return;
  {
    // Testing and setting the flag under one lock keeps two callers from both announcing the same
    // pause.
    std::lock_guard lock(after.pill.state.paused_said_lock);
    if (verdict == SelectionVerdict::Paused) {
      // Said once per pause: apply_settings clears the flag when `paused` changes.
      if (after.pill.state.paused_said) return;
      after.pill.state.paused_said = true;
    }
  }
  emit_activity(after.pill.shell, false, selection.app, verdict_text(verdict));
}

}  // namespace corvanth
