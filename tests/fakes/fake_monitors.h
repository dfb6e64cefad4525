#pragma once
// Monitors for tests: a list set by the test, and the monitor each window is on.
#include <cstdint>
#include <map>
#include <vector>

#include "os/monitors.h"

namespace corvanth::os::fake {

class FakeMonitors final : public Monitors {
 public:
  std::optional<Monitor> monitor_at(Point point) override {
    for (const Monitor& monitor : list) {
      const auto& b = monitor.bounds;
      if (point.x >= b.left && point.y >= b.top && point.x - std::int64_t{b.left} < b.width &&
          point.y - std::int64_t{b.top} < b.height)
        return monitor;
    }
    return std::nullopt;
  }
  std::optional<Monitor> monitor_of(WindowHandle window) override {
    auto it = window_monitor.find(window);
    if (it == window_monitor.end() || it->second >= list.size()) return std::nullopt;
    return list[it->second];
  }
  std::vector<Monitor> monitors() override { return list; }

  std::vector<Monitor> list;
  std::map<WindowHandle, std::size_t> window_monitor;  // window -> index in list
};

}  // namespace corvanth::os::fake
