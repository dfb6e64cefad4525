#pragma once
// The update commands (`update_status`, `install_update`, `update_now`,
// `check_for_updates`) and what the tray's update item does.
#include <memory>

#include "updates/desk.h"

namespace corvanth {

class Dispatcher;

void install_update_commands(Dispatcher& dispatcher, std::shared_ptr<const UpdateDesk> desk);

// Main thread: the settings window's About section, then the required
// update, the ready one, or a check in the background.
void tray_check_for_updates(const std::shared_ptr<const UpdateDesk>& desk);

}  // namespace corvanth
