#include "updates/thread.h"

#include <chrono>
#include <exception>

#include "parallel/thread_group.h"
#include "updates/gate.h"
#include "updates/minisign.h"
#include "updates/run.h"

namespace corvanth {

namespace {

constexpr std::chrono::seconds kFirstWait{10};
constexpr std::chrono::seconds kRequiredWait{1800};
constexpr std::chrono::seconds kRegularWait{21600};

UpdateSource decide_source(const UpdateDesk& desk) {
  if (desk.settings.endpoints.empty()) return UpdateSource::Store;
  switch (desk.self_update.place()) {
    case os::UpdatePlace::Packaged:
      return UpdateSource::Store;
    case os::UpdatePlace::ReadOnly:
      return UpdateSource::DownloadPage;
    case os::UpdatePlace::Updatable:
      break;
  }
  // Without a key nothing could be checked: the updater stays off, never unchecked.
  if (std::holds_alternative<VerifyFailure>(read_public_key(desk.settings.public_key)))
    return UpdateSource::DownloadPage;
  return UpdateSource::Updater;
}

}  // namespace

void start_updates(const std::shared_ptr<const UpdateDesk>& desk, TrayItem item) {
  {
    std::lock_guard lock(desk->updates.tray_lock);
    desk->updates.tray_item = std::move(item);
  }
  const UpdateSource source = decide_source(*desk);
  {
    std::lock_guard lock(desk->updates.source_lock);
    desk->updates.source = source;
  }
  switch (source) {
    case UpdateSource::Updater:
      set_update_phase(*desk, UpdatePhase::of(PhaseKind::Idle));
      break;
    case UpdateSource::Store:
      set_update_phase(*desk, UpdatePhase::of(PhaseKind::Note, std::string(kStoreNote)));
      break;
    case UpdateSource::DownloadPage:
      set_update_phase(*desk, UpdatePhase::of(PhaseKind::Note, std::string(kDownloadPageNote)));
      break;
  }
  const bool updater = source == UpdateSource::Updater;
  try {
    desk->start_thread([desk, updater] { update_loop(*desk, updater); });
  } catch (const std::exception&) {
    desk->log("CORVANTH_UPDATE could not start the update thread");
  }
}

void update_loop(const UpdateDesk& desk, bool updater) {
  if (updater) {
    desk.self_update.remove_leftovers();
    finish_kept_update(desk);
  }
  desk.clock.sleep_for(kFirstWait);
  bool first_pass = true;
  // A stopping program ends the loop at its next wake.
  while (!this_thread_stopping()) {
    const bool required = check_requirements(desk);
    if (updater) run_update(desk, required ? RunMode::Required : first_pass ? RunMode::Startup : RunMode::Regular);
    const bool still_required = update_required(desk);
    first_pass = false;
    desk.clock.sleep_for(still_required ? kRequiredWait : kRegularWait);
  }
}

}  // namespace corvanth
