#pragma once
// The update state (`Updates`), a managed state for the whole run, with its
// phase and source, the records the pages get (`UpdateStatus`,
// `RequiredNotice`) and every text that shows them.
//
// Locks: each member but `used` has a lock of its own, held only to read,
// copy or replace that member; never two at once, and never across a
// request, a download, an install or an event.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/self_update.h"

namespace corvanth {

enum class PhaseKind : std::uint8_t { Idle, Checking, UpToDate, Downloading, Ready, Installing, Failed, Note };

// The phase with what it carries: the new version (Downloading, Ready,
// Installing) or the note's sentence (Note).
struct UpdatePhase {
  PhaseKind kind = PhaseKind::Idle;
  std::string text;

  static UpdatePhase of(PhaseKind kind, std::string text = {}) { return {kind, std::move(text)}; }
  bool operator==(const UpdatePhase&) const = default;
};

// Phases in which a new run ends at once: Checking, Downloading, Ready, Installing, Note.
inline constexpr unsigned kBusyForRun = 0xBA;
inline bool busy_for_run(PhaseKind kind) { return (kBusyForRun >> static_cast<unsigned>(kind)) & 1U; }
// Phases the pages show as busy: Checking, Downloading, Installing.
inline bool busy_as_shown(PhaseKind kind) {
  return kind == PhaseKind::Checking || kind == PhaseKind::Downloading || kind == PhaseKind::Installing;
}

enum class UpdateSource { Updater, Store, DownloadPage };

inline constexpr std::string_view kStoreNote = "Updates come from the Microsoft Store.";
// This copy cannot update itself (a folder the user cannot write to, or no
// usable key): new versions come from the download page.
inline constexpr std::string_view kDownloadPageNote = "New versions of Corvanth come from its download page.";

// The update the manifest offers.
struct UpdateRecord {
  std::string version;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

// A downloaded update whose signature was checked, held open on disk until
// install_update takes it; it is checked again before it is put in force.
struct PendingUpdate {
  UpdateRecord record;
  std::shared_ptr<os::StagedFile> file;
};

struct RequiredNotice {
  std::string title, text, button;
  bool busy = false;  // a check, download or install is under way: the button is off
  bool operator==(const RequiredNotice&) const = default;
};

struct UpdateStatus {
  std::string version, message;
  bool ready = false, busy = false, can_check = true;
  std::optional<RequiredNotice> required;
};

// JSON text with the keys in their fixed order.
std::string notice_json(const RequiredNotice& notice);
std::string status_json(const UpdateStatus& status);

// The tray's update item: its text and whether it can be clicked. Called on the main thread.
struct TrayItem {
  std::function<void(std::string text)> set_text;
  std::function<void(bool enabled)> set_enabled;
};

struct Updates {
  std::mutex minimum_lock;
  std::optional<std::string> minimum_version;
  std::mutex tray_lock;
  std::optional<TrayItem> tray_item;
  std::mutex phase_lock;
  UpdatePhase phase;
  std::mutex pending_lock;
  std::optional<PendingUpdate> pending;
  // Set by every user action that counts as use; never cleared during a run.
  std::atomic<bool> used{false};
  std::mutex source_lock;
  UpdateSource source = UpdateSource::DownloadPage;
};

// The notice's words for the running version, the source and the phase.
RequiredNotice required_notice_text(std::string_view version, UpdateSource source, const UpdatePhase& phase,
                                    std::string_view site_domain);
// The status sentence of the settings window's About section.
std::string status_message(const UpdatePhase& phase, bool required);
// The tray item's text and whether it can be clicked.
std::pair<std::string, bool> tray_item_text(const UpdatePhase& phase, bool required);

// The maker's web-site domain, named where new versions are downloaded.
inline constexpr std::string_view kSiteDomain = "corvanth.app";

}  // namespace corvanth
