#include "updates/updates.h"

#include <nlohmann/json.hpp>

namespace corvanth {

namespace {

using Ordered = nlohmann::ordered_json;

Ordered notice_object(const RequiredNotice& notice) {
  Ordered json = Ordered::object();
  json["title"] = notice.title;
  json["text"] = notice.text;
  json["button"] = notice.button;
  json["busy"] = notice.busy;
  return json;
}

std::string dump(const Ordered& json) { return json.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

constexpr std::string_view kNotReadyYet = "The new version isn't ready to download yet. Corvanth will try again soon.";

}  // namespace

std::string notice_json(const RequiredNotice& notice) { return dump(notice_object(notice)); }

std::string status_json(const UpdateStatus& status) {
  Ordered json = Ordered::object();
  json["version"] = status.version;
  json["message"] = status.message;
  json["ready"] = status.ready;
  json["busy"] = status.busy;
  json["canCheck"] = status.can_check;
  json["required"] = status.required ? notice_object(*status.required) : Ordered(nullptr);
  return dump(json);
}

RequiredNotice required_notice_text(std::string_view version, UpdateSource source, const UpdatePhase& phase,
                                    std::string_view site_domain) {
  RequiredNotice notice;
  notice.title = "Update required";
  std::string detail;
  switch (source) {
    case UpdateSource::Store:
      detail = "Update it in the Microsoft Store.";
      notice.button = "Open the Microsoft Store";
      break;
    case UpdateSource::DownloadPage:
      detail = "Download the latest version from " + std::string(site_domain) + ".";
      notice.button = "Open the download page";
      break;
    case UpdateSource::Updater:
      notice.button = "Update now";
      switch (phase.kind) {
        case PhaseKind::Idle:
        case PhaseKind::Checking:
        case PhaseKind::Note:
          detail = "Corvanth is updating now and will open again by itself.";
          break;
        case PhaseKind::UpToDate:
          detail = std::string(kNotReadyYet);
          break;
        case PhaseKind::Downloading:
          detail = "Downloading version " + phase.text + ". Corvanth will open again by itself.";
          break;
        case PhaseKind::Ready:
        case PhaseKind::Installing:
          detail = "Installing version " + phase.text + ". Corvanth will open again by itself.";
          break;
        case PhaseKind::Failed:
          detail = "Corvanth couldn't get the update. Check your connection, then choose Update now.";
          break;
      }
      notice.busy = busy_as_shown(phase.kind);
      break;
  }
  notice.text = "This version of Corvanth (" + std::string(version) + ") needs an update before it can work again. " + detail;
  return notice;
}

std::string status_message(const UpdatePhase& phase, bool required) {
  if (required && phase.kind == PhaseKind::UpToDate) return std::string(kNotReadyYet);
  switch (phase.kind) {
    case PhaseKind::Idle:
      return "";
    case PhaseKind::Checking:
      return "Checking for updates\u2026";
    case PhaseKind::UpToDate:
      return "You have the latest version.";
    case PhaseKind::Downloading:
      return "Downloading version " + phase.text + "\u2026";
    case PhaseKind::Ready:
      return "Version " + phase.text + " is ready. Restart Corvanth to finish updating.";
    case PhaseKind::Installing:
      return "Installing version " + phase.text + ". Corvanth will open again in a moment.";
    case PhaseKind::Failed:
      return "Couldn't check for updates. Corvanth will try again later.";
    case PhaseKind::Note:
      return phase.text;
  }
  return "";
}

std::pair<std::string, bool> tray_item_text(const UpdatePhase& phase, bool required) {
  switch (phase.kind) {
    case PhaseKind::Checking:
      return {"Checking for updates\u2026", false};
    case PhaseKind::Downloading:
      return {"Downloading version " + phase.text + "\u2026", false};
    case PhaseKind::Ready:
      return {"Restart to update to " + phase.text, true};
    case PhaseKind::Installing:
      return {"Installing version " + phase.text + "\u2026", false};
    default:
      return {required ? "Update now (required)" : "Check for updates", true};
  }
}

}  // namespace corvanth
