#pragma once
// One update run (`run_update`): claim the status, ask the manifest, download
// and check, keep the update ready, and install it when the mode says so.
// The callers differ only in their mode. Also the install itself
// (`install_update`) and the update a previous run kept on disk.
#include <cstdint>
#include <memory>

#include "updates/desk.h"

namespace corvanth {

enum class RunMode : std::uint8_t { Startup = 0, Regular = 1, Required = 2 };

// Where a verified update waits on disk for the next start, and its record.
inline constexpr std::string_view kKeptUpdate = ".corvanth-update";
inline constexpr std::string_view kKeptRecord = ".corvanth-update.json";

// Blocks its thread until the run has ended (or the program restarts).
void run_update(const UpdateDesk& desk, RunMode mode);

// True while nobody has used the program and no window but "settings" shows.
bool may_install_unattended(const UpdateDesk& desk);

// The requirement check, then a run in Required or Regular mode. Blocking.
void check_now(const UpdateDesk& desk);
// check_now, and a run in `mode`, each on a thread of its own that nobody awaits.
void check_now_task(const std::shared_ptr<const UpdateDesk>& desk);
void update_now_task(const std::shared_ptr<const UpdateDesk>& desk, RunMode mode);

// Takes the pending update, checks it again and puts it in force, then
// restarts the program. Nothing pending: nothing happens. A failure writes
// one line, records one report and leaves the phase Failed.
void install_update(const UpdateDesk& desk);
// install_update on a thread of its own that nobody awaits.
void install_update_task(const std::shared_ptr<const UpdateDesk>& desk);

// A verified update that an earlier run kept on disk: checked again and, when
// it still holds, made pending and installed, as "Restart Corvanth to finish
// updating" promised. Anything else that was kept is removed.
void finish_kept_update(const UpdateDesk& desk);

}  // namespace corvanth
