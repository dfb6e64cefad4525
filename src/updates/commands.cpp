#include "updates/commands.h"

#include "dispatch/dispatcher.h"
#include "shell/shell.h"
#include "updates/gate.h"
#include "updates/run.h"

namespace corvanth {

void install_update_commands(Dispatcher& dispatcher, std::shared_ptr<const UpdateDesk> desk) {
  dispatcher.set_body("update_status", [desk](const Call&) { return Answer::ok_text(status_json(update_status(*desk))); });
  // The install checks the whole file again: on a thread of its own, not the main thread.
  dispatcher.set_body("install_update", [desk](const Call&) {
    install_update_task(desk);
    return Answer::ok();
  });
  dispatcher.set_body("update_now", [desk](const Call&) {
    update_now(desk);
    return Answer::ok();
  });
  // A task: it waits for the requirement check and the whole run.
  dispatcher.set_body("check_for_updates", [desk](const Call&) {
    check_now(*desk);
    return Answer::ok_text(status_json(update_status(*desk)));
  });
}

void tray_check_for_updates(const std::shared_ptr<const UpdateDesk>& desk) {
  desk->open_settings();
  desk->shell.emit_to("settings", "settings:section", "\"about\"");
  if (update_required(*desk)) {
    update_now(desk);
    return;
  }
  if (current_update_phase(*desk).kind == PhaseKind::Ready) {
    install_update_task(desk);
    return;
  }
  check_now_task(desk);
}

}  // namespace corvanth
