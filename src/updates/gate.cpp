/*
 * Fetches the minimum version, records the outcome in the shared update state and announces when
 * an update becomes required. The blocking test makes no request of its own and leaves the card to
 * a separate thread. Starting the update either opens a page or begins a run, depending on the
 * update source.
 */
#include "updates/gate.h"

#include <chrono>
#include <exception>

#include "activity/activity.h"
#include "shell/shell.h"
#include "updates/run.h"
#include "updates/semver.h"

namespace corvanth {

namespace {

constexpr std::string_view kNeedsUpdate = "Corvanth needs an update.";
constexpr os::Point kCardFallback{240, 160};

std::optional<std::string> minimum_of(const std::optional<strict_json::Value>& answer) {
  if (!answer || answer->kind != strict_json::Kind::Object) return std::nullopt;
  const strict_json::Value* found = nullptr;
  for (const auto& member : answer->members)
    if (member.key == "minimumVersion") found = &member.value;  // a repeated key: the last counts
  // A last value that is not text gives no minimum, even if an earlier duplicate was a string.
  if (!found || found->kind != strict_json::Kind::String) return std::nullopt;
  return found->text;
}

}  // namespace

bool check_requirements(const UpdateDesk& desk) {
  std::optional<strict_json::Value> answer;
  try {
    answer = desk.fetch_requirements();
  } catch (const std::exception&) {
    // Counts as no answer, like any failed request.
  }
  const std::optional<std::string> minimum = minimum_of(answer);

  std::optional<std::string> previous, now;
  {
    // Reading and replacing under one lock lets only one of two simultaneous checks see the change
    // from no minimum to one.
    std::lock_guard lock(desk.updates.minimum_lock);
    previous = desk.updates.minimum_version;
    desk.updates.minimum_version = required_version(previous, desk.version, minimum);
    now = desk.updates.minimum_version;
  }
  if (previous != now) refresh_update_ui(desk);
  // A change from one minimum to another refreshes the display but is not announced again.
  if (!previous && now) {
    desk.log("CORVANTH_UPDATE required: " + desk.version + " is below the minimum");
    emit_activity(desk.shell, false, "", kNeedsUpdate);
    desk.open_settings();
    // Gives the settings window a moment to show the banner before a run replaces the phase.
    if (update_source(desk) == UpdateSource::Updater) desk.clock.sleep_for(std::chrono::seconds(5));
  }
  return now.has_value();
}

bool block_if_update_required(const std::shared_ptr<const UpdateDesk>& desk, std::optional<os::Point> at) {
  std::optional<RequiredNotice> notice = required_notice(*desk);
  if (!notice) return false;
  try {
    // The thread can outlive this call, so it shares ownership of the desk and owns its notice.
    desk->start_thread([desk, notice = std::move(*notice), at] { show_required_card(*desk, notice, at); });
  } catch (const std::exception&) {
    // Without its thread no card shows; the action stays stopped all the same.
  }
  return true;
}

void show_required_card(const UpdateDesk& desk, const RequiredNotice& notice, std::optional<os::Point> at) {
  // The given point wins, then the mouse pointer, then 240, 160.
  os::Point point = kCardFallback;
  if (at) {
    point = *at;
  } else if (auto pointer = desk.pointer ? desk.pointer() : std::nullopt) {
    point = *pointer;
  }
  RequiredNotice card = notice;
  card.title = "Corvanth needs an update";
  if (desk.show_card_notice) desk.show_card_notice(card, point);
  emit_activity(desk.shell, false, "", kNeedsUpdate);
}

void update_now(const std::shared_ptr<const UpdateDesk>& desk) {
  const UpdateSource source = update_source(*desk);
  if (source != UpdateSource::Updater) {
    desk->open_page(source);
    return;
  }
  // Decided at the moment of the call, so a requirement found since the last check makes this run
  // a required one.
  const RunMode mode = update_required(*desk) ? RunMode::Required : RunMode::Regular;
  update_now_task(desk, mode);
}

}  // namespace corvanth
