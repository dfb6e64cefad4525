#pragma once
// What the update code works with: the `Updates` state, the shell, the
// platform services it uses and the few actions of other modules it calls,
// handed in by app/ (tests build it from fakes). One desk lives for the run;
// threads that outlive a call hold it through a shared pointer.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "os/clock.h"
#include "os/foreground.h"
#include "os/http.h"
#include "os/self_update.h"
#include "os/signatures.h"
#include "parallel/later_thread.h"
#include "support/strict_json.h"
#include "updates/updates.h"

namespace corvanth {

class Shell;

// The updater's entry of the application configuration.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // update manifest addresses; the first is read
  std::string public_key;              // Base64 of a minisign public-key file
  std::string install_mode = "passive";
};

// Limits of one download and of the manifest.
struct DownloadLimits {
  std::uint64_t max_bytes = 512ULL * 1024 * 1024;
  std::chrono::milliseconds total{std::chrono::minutes(30)};
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  std::size_t max_manifest = 64 * 1024;
};

struct UpdateDesk {
  Updates& updates;
  Shell& shell;
  std::string version;  // the running program's, in its semantic-version form
  UpdaterSettings settings;
  os::Http& http;
  os::Signatures& signatures;
  os::SelfUpdate& self_update;
  os::Clock& clock;
  DownloadLimits limits;
  // Whether this is a Store installation; the Windows package identity test.
  std::function<bool()> packaged;
  // The Kelto API's requirements answer, or nothing when the request failed.
  std::function<std::optional<strict_json::Value>()> fetch_requirements;
  // Marks the program as used and brings the settings window forward.
  std::function<void()> open_settings;
  // Opens the Microsoft Store product page or the download page.
  std::function<void(UpdateSource)> open_page;
  // The mouse pointer's position, when known.
  std::function<std::optional<os::Point>()> pointer;
  // Places the card beside the point and shows the notice in it.
  std::function<void(const RequiredNotice& notice, os::Point at)> show_card_notice;
  // Whether a window other than "settings" is visible; asked off the main thread.
  std::function<bool()> other_window_visible;
  // report_caught with the caller's code and message.
  std::function<void(std::string_view code, std::string_view message, std::source_location place)> report;
  // Ends this process and starts the program again; returns only when that failed.
  std::function<void()> restart;
  // Starts an unnamed, detached thread (a task nobody awaits).
  ThreadStarter start_thread;
  // Writes one diagnostic line (without its line end) on standard error.
  std::function<void(const std::string& line)> log;
  std::string site_domain = std::string(kSiteDomain);
};

// --- the state's small operations; none fails, any thread ---

UpdatePhase current_update_phase(const UpdateDesk& desk);
// Replaces the phase, then refreshes the tray item and the settings window.
void set_update_phase(const UpdateDesk& desk, UpdatePhase phase);
bool update_required(const UpdateDesk& desk);
UpdateSource update_source(const UpdateDesk& desk);
std::optional<RequiredNotice> required_notice(const UpdateDesk& desk);
UpdateStatus update_status(const UpdateDesk& desk);
// Posts the refresh to the main thread, where it reads the phase and the
// requirement and sets the tray item and sends "updates": refreshes from
// several threads end with the latest state whatever their order.
void refresh_update_ui(const UpdateDesk& desk);

}  // namespace corvanth
