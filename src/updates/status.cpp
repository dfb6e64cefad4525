/*
 * Reads and changes the shared update state and pushes it to the tray item and the settings
 * window. Phase, minimum version and source each have their own lock, held only long enough to
 * copy or replace the value. A phase set through set_update_phase is followed by
 * refresh_update_ui, which reads the state again on the main thread instead of carrying values
 * along.
 */
#include "updates/desk.h"

#include "shell/shell.h"

namespace corvanth {

UpdatePhase current_update_phase(const UpdateDesk& desk) {
  std::lock_guard lock(desk.updates.phase_lock);
  return desk.updates.phase;
}

// The inner scope releases phase_lock before the refresh, whose callback takes that same lock
// through current_update_phase.
void set_update_phase(const UpdateDesk& desk, UpdatePhase phase) {
  {
    std::lock_guard lock(desk.updates.phase_lock);
    desk.updates.phase = std::move(phase);
  }
  refresh_update_ui(desk);
}

bool update_required(const UpdateDesk& desk) {
  std::lock_guard lock(desk.updates.minimum_lock);
  return desk.updates.minimum_version.has_value();
}

UpdateSource update_source(const UpdateDesk& desk) {
  std::lock_guard lock(desk.updates.source_lock);
  return desk.updates.source;
}

std::optional<RequiredNotice> required_notice(const UpdateDesk& desk) {
  if (!update_required(desk)) return std::nullopt;
  const UpdateSource source = update_source(desk);
  return required_notice_text(desk.version, source, current_update_phase(desk), desk.site_domain);
}

UpdateStatus update_status(const UpdateDesk& desk) {
  // One copy of the phase feeds the message and the three flags, so these agree even if another
  // thread changes the phase meanwhile.
  const UpdatePhase phase = current_update_phase(desk);
  std::optional<RequiredNotice> notice = required_notice(desk);
  UpdateStatus status;
  status.version = desk.version;
  status.message = status_message(phase, notice.has_value());
  status.ready = phase.kind == PhaseKind::Ready;
  status.busy = busy_as_shown(phase.kind);
  status.can_check = phase.kind != PhaseKind::Note;
  status.required = std::move(notice);
  return status;
}

void refresh_update_ui(const UpdateDesk& desk) {
  // Everything is read on the main thread, at the moment it is applied: a
  // refresh queued before a newer change still shows the newer state, and
  // no lock is held while the main thread is waited for.
  Updates& updates = desk.updates;
  // The callback holds desk and updates by reference, so both must still exist when it runs.
  desk.shell.run_on_main([&desk, &updates] {
    const bool required = update_required(desk);
    {
      std::lock_guard lock(updates.tray_lock);
      if (updates.tray_item) {
        const auto [text, enabled] = tray_item_text(current_update_phase(desk), required);
        if (updates.tray_item->set_text) updates.tray_item->set_text(text);
        if (updates.tray_item->set_enabled) updates.tray_item->set_enabled(enabled);
      }
    }
    desk.shell.emit_to("settings", "updates", status_json(update_status(desk)));
  });
}

}  // namespace corvanth
