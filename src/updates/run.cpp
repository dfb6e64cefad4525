#include "updates/run.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "updates/gate.h"
#include "updates/updater.h"

namespace corvanth {

namespace {

constexpr std::size_t kRecordLimit = 64 * 1024;

// Starts `body` on a thread of its own; a thread that cannot start runs nothing.
void start(const std::shared_ptr<const UpdateDesk>& desk, std::function<void()> body) {
  try {
    desk->start_thread(std::move(body));
  } catch (const std::exception&) {
    desk->log("CORVANTH_UPDATE could not start a thread for the update");
  }
}

std::string record_json(const UpdateRecord& record) {
  nlohmann::ordered_json json;
  json["version"] = record.version;
  json["url"] = record.url;
  json["signature"] = record.signature;
  return json.dump();
}

std::optional<UpdateRecord> record_from(std::string_view text) {
  try {
    const auto json = nlohmann::json::parse(text);
    return UpdateRecord{json.at("version").get<std::string>(), json.at("url").get<std::string>(),
                        json.at("signature").get<std::string>()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void forget_kept(const UpdateDesk& desk) {
  desk.self_update.remove(kKeptRecord);
  desk.self_update.remove(kKeptUpdate);
}

// Keeps the verified update where the next start finds it. Fails only when
// its record cannot be written as text; a file that could not be kept stays
// pending for this run alone.
std::optional<std::string> keep(const UpdateDesk& desk, const PendingUpdate& update) {
  std::string record;
  try {
    record = record_json(update.record);
  } catch (const std::exception& error) {
    return std::string("its record could not be written: ") + error.what();
  }
  if (update.file->keep_as(kKeptUpdate)) desk.self_update.write_note(kKeptRecord, record);
  return std::nullopt;
}

void store_pending(const UpdateDesk& desk, PendingUpdate update) {
  std::optional<PendingUpdate> dropped;
  {
    std::lock_guard lock(desk.updates.pending_lock);
    dropped = std::move(desk.updates.pending);
    desk.updates.pending = std::move(update);
  }
  // The one dropped is a different file unless the new one was kept over it.
  if (dropped && dropped->file && dropped->file->path() != desk.updates.pending->file->path()) dropped->file->discard();
}

}  // namespace

namespace {

// The run once it holds the phase; `staged` is what it downloaded and has
// not handed on yet.
void run_claimed(const UpdateDesk& desk, RunMode mode, std::shared_ptr<os::StagedFile>& staged) {
  auto made = Updater::make(desk);
  CheckOutcome checked = std::holds_alternative<std::string>(made)
                             ? CheckOutcome(CheckFailure{std::get<std::string>(made)})
                             : std::get<Updater>(made).check();
  if (auto* failure = std::get_if<CheckFailure>(&checked)) {
    desk.log("CORVANTH_UPDATE check failed: " + failure->text);
    set_update_phase(desk, UpdatePhase::of(PhaseKind::Failed));
    return;
  }
  if (std::holds_alternative<NoUpdate>(checked)) {
    set_update_phase(desk, UpdatePhase::of(PhaseKind::UpToDate));
    return;
  }
  const UpdateRecord record = std::get<UpdateRecord>(std::move(checked));
  set_update_phase(desk, UpdatePhase::of(PhaseKind::Downloading, record.version));

  DownloadOutcome downloaded = std::get<Updater>(made).download(record);
  if (auto* failure = std::get_if<DownloadFailure>(&downloaded)) {
    desk.log("CORVANTH_UPDATE download failed: " + failure->text);
    if (failure->signature()) desk.report("update_signature", failure->text, std::source_location::current());
    set_update_phase(desk, UpdatePhase::of(PhaseKind::Failed));
    return;
  }
  staged = std::get<std::shared_ptr<os::StagedFile>>(std::move(downloaded));
  PendingUpdate update{record, staged};
  if (auto error = keep(desk, update)) {
    staged->discard();
    forget_kept(desk);
    desk.log("CORVANTH_UPDATE download failed: the update could not be kept: " + *error);
    set_update_phase(desk, UpdatePhase::of(PhaseKind::Failed));
    return;
  }
  staged.reset();  // handed on: from here the pending slot owns it
  store_pending(desk, std::move(update));
  set_update_phase(desk, UpdatePhase::of(PhaseKind::Ready, record.version));
  if (mode == RunMode::Required || (mode == RunMode::Startup && may_install_unattended(desk))) install_update(desk);
}

}  // namespace

void run_update(const UpdateDesk& desk, RunMode mode) {
  if (mode == RunMode::Required && current_update_phase(desk).kind == PhaseKind::Ready) {
    install_update(desk);
    return;
  }
  {
    std::lock_guard lock(desk.updates.phase_lock);
    if (busy_for_run(desk.updates.phase.kind)) return;
    desk.updates.phase = UpdatePhase::of(PhaseKind::Checking);
  }
  set_update_phase(desk, UpdatePhase::of(PhaseKind::Checking));
  std::shared_ptr<os::StagedFile> staged;
  try {
    run_claimed(desk, mode, staged);
  } catch (const std::exception& error) {
    // Whatever broke the run leaves the updater free for the next one and
    // nothing half-kept on disk.
    if (staged) {
      staged->discard();
      forget_kept(desk);
    }
    desk.log(std::string("CORVANTH_UPDATE update failed: ") + error.what());
    set_update_phase(desk, UpdatePhase::of(PhaseKind::Failed));
  }
}

bool may_install_unattended(const UpdateDesk& desk) {
  if (desk.updates.used.load()) return false;
  return !(desk.other_window_visible && desk.other_window_visible());
}

void check_now(const UpdateDesk& desk) {
  bool required = false;
  try {
    required = check_requirements(desk);
  } catch (const std::exception&) {
    // A check that ends without an answer counts as no requirement.
  }
  run_update(desk, required ? RunMode::Required : RunMode::Regular);
}

void check_now_task(const std::shared_ptr<const UpdateDesk>& desk) {
  start(desk, [desk] { check_now(*desk); });
}

void update_now_task(const std::shared_ptr<const UpdateDesk>& desk, RunMode mode) {
  start(desk, [desk, mode] { run_update(*desk, mode); });
}

void install_update_task(const std::shared_ptr<const UpdateDesk>& desk) {
  start(desk, [desk] { install_update(*desk); });
}

void install_update(const UpdateDesk& desk) {
  std::optional<PendingUpdate> taken;
  {
    std::lock_guard lock(desk.updates.pending_lock);
    taken = std::move(desk.updates.pending);
    desk.updates.pending.reset();
  }
  if (!taken) return;
  set_update_phase(desk, UpdatePhase::of(PhaseKind::Installing, taken->record.version));

  std::optional<std::string> error;
  // Checked again: the file waited on disk since it was downloaded.
  auto key = read_public_key(desk.settings.public_key);
  if (auto* failure = std::get_if<VerifyFailure>(&key)) {
    error = "the updater's public key: " + failure->text;
  } else if (auto failure = verify_update(desk.signatures, std::get<MinisignKey>(key), taken->record, desk.version,
                                          *taken->file)) {
    error = "the update no longer passes its check: " + failure->text;
  } else {
    error = desk.self_update.install(*taken->file, desk.settings.install_mode);
  }
  if (!error) {
    desk.self_update.remove(kKeptRecord);
    desk.restart();
    error = "Corvanth could not start again";
  }
  desk.log("CORVANTH_UPDATE install failed: " + *error);
  desk.report("update_install", *error, std::source_location::current());
  set_update_phase(desk, UpdatePhase::of(PhaseKind::Failed));
  // Not kept after a failure: a new run downloads and checks it again.
  taken->file->discard();
  desk.self_update.remove(kKeptRecord);
}

void finish_kept_update(const UpdateDesk& desk) {
  std::shared_ptr<os::StagedFile> file = desk.self_update.open_kept(kKeptUpdate);
  auto text = desk.self_update.read_note(kKeptRecord, kRecordLimit);
  std::optional<UpdateRecord> record = text ? record_from(*text) : std::nullopt;
  if (!file || !record) {
    if (file || text) forget_kept(desk);
    return;
  }
  auto key = read_public_key(desk.settings.public_key);
  if (std::holds_alternative<VerifyFailure>(key) ||
      verify_update(desk.signatures, std::get<MinisignKey>(key), *record, desk.version, *file)) {
    // Not for this version, or not what was checked: never run it.
    forget_kept(desk);
    return;
  }
  store_pending(desk, PendingUpdate{*record, std::move(file)});
  set_update_phase(desk, UpdatePhase::of(PhaseKind::Ready, record->version));
  install_update(desk);
}

}  // namespace corvanth
