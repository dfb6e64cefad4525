#pragma once
// Updates wired to the application: the updater's settings, the desk the
// update code works with, and the gate as the actions ask it.
#include <memory>
#include <optional>

#include "endpoints/endpoints.h"
#include "os/foreground.h"
#include "updates/desk.h"

namespace corvanth {

class App;

// The updater's settings: the build's own values, else (development builds
// only, which have none) CORVANTH_UPDATE_MANIFEST_URL and
// CORVANTH_UPDATE_PUBLIC_KEY, else the development service's manifest and no
// key, which leaves the updater off.
UpdaterSettings load_updater_settings(const EnvironmentReader& environment = process_environment);

std::shared_ptr<const UpdateDesk> make_update_desk(App& app);

// block_if_update_required for the actions: true when the card was shown instead.
bool update_blocks(App& app, std::optional<os::Point> at = std::nullopt);

}  // namespace corvanth
