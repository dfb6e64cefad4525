/*
 * Keeps applications in order of their latest focus gain, each with its own recent paths, under
 * one lock. A gain moves both to the front and trims the tail; the queries return copies, so
 * callers hold nothing inside the log.
 */
#include "os/x11/atspi_focus_log.h"

#include <algorithm>

namespace corvanth::os::x11 {

void FocusLog::gained(std::string_view bus, std::string_view path) {
  if (bus.empty() || path.empty() || bus.size() > kMaxNameBytes || path.size() > kMaxPathBytes) return;
  std::lock_guard hold(lock_);
  auto app = std::find_if(applications_.begin(), applications_.end(), [&](const Application& a) { return a.bus == bus; });
  if (app == applications_.end()) {
    applications_.push_front({std::string(bus), {}});
    if (applications_.size() > kMaxApplications) applications_.pop_back();
  } else {
    // Relinks the existing node at the front, so its paths come along uncopied.
    applications_.splice(applications_.begin(), applications_, app);
  }
  auto& paths = applications_.front().paths;
  // Dropping the old entry first keeps each path once: with a, b, c held, gaining c gives c, a, b.
  std::erase(paths, path);
  paths.emplace_front(path);
  if (paths.size() > kPerApplication) paths.pop_back();
}

void FocusLog::lost(std::string_view bus, std::string_view path) {
  std::lock_guard hold(lock_);
  for (auto& app : applications_) {
    if (app.bus == bus) {
      // An application left without paths keeps its slot and still counts toward kMaxApplications;
      // applications() skips it.
      std::erase(app.paths, path);
      return;
    }
  }
}

void FocusLog::forget(std::string_view bus) {
  std::lock_guard hold(lock_);
  applications_.remove_if([&](const Application& app) { return app.bus == bus; });
}

std::vector<std::string> FocusLog::applications() const {
  std::lock_guard hold(lock_);
  std::vector<std::string> out;
  for (const auto& app : applications_)
    if (!app.paths.empty()) out.push_back(app.bus);
  return out;
}

std::vector<std::string> FocusLog::recent(std::string_view bus) const {
  std::lock_guard hold(lock_);
  for (const auto& app : applications_)
    if (app.bus == bus) return {app.paths.begin(), app.paths.end()};
  return {};
}

}  // namespace corvanth::os::x11
