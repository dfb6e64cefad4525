#include "os/assistive_tech.h"

#include <fstream>
#include <future>
#include <system_error>
#include <thread>

namespace corvanth::os {

namespace {
constexpr std::chrono::milliseconds kCallTimeout{1000};
}  // namespace

void MarkedAssistiveSwitch::turn_on(const std::filesystem::path& marker) {
  const auto enabled = bus_->is_enabled(kCallTimeout);
  if (!enabled) return;
  std::error_code ignored;
  if (!*enabled) {
    // The marker goes first: a crash between the two still leaves word of it.
    std::filesystem::create_directories(marker.parent_path(), ignored);
    const bool marked = static_cast<bool>(std::ofstream(marker) << "IsEnabled\n");
    if (!marked || !bus_->set_enabled(true, kCallTimeout)) {
      std::filesystem::remove(marker, ignored);
      return;
    }
  } else if (!std::filesystem::exists(marker, ignored)) {
    return;  // the user's own setting
  }
  // Turned on now, or left on by a run that ended without putting it back.
  std::lock_guard hold(lock_);
  ours_ = true;
  marker_ = marker;
}

void MarkedAssistiveSwitch::restore(std::chrono::milliseconds limit) {
  std::filesystem::path marker;
  {
    std::lock_guard hold(lock_);
    if (!ours_) return;
    ours_ = false;
    marker = marker_;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  try {
    std::thread([bus = bus_, marker, done, limit] {
      if (bus->set_enabled(false, limit)) {
        std::error_code ignored;
        std::filesystem::remove(marker, ignored);
      }
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    return;  // the marker stays: the next run puts the switch back
  }
  finished.wait_for(limit);
}

}  // namespace corvanth::os
