#pragma once
// A keyboard and a desktop for tests: what they report is set by the test,
// and every key sent is recorded (and may trigger the test's reaction).
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "os/foreground.h"
#include "os/input.h"

namespace corvanth::os::fake {

class FakeKeyboard final : public Keyboard {
 public:
  void send(const std::vector<KeyStroke>& strokes) override {
    batches.push_back(strokes);
    if (on_send) on_send(strokes);
  }
  bool is_down(std::uint16_t key) override { return down.count(key) != 0; }
  // Held for the next `shortcut_held_reads` questions, then released.
  bool shortcut_key_held() override {
    if (shortcut_held_reads == 0) return false;
    --shortcut_held_reads;
    return true;
  }
  bool needs_menu_mask() const override { return menu_mask; }

  std::set<std::uint16_t> down;
  int shortcut_held_reads = 0;
  bool menu_mask = true;  // plays Windows unless a test says otherwise
  std::vector<std::vector<KeyStroke>> batches;
  std::function<void(const std::vector<KeyStroke>&)> on_send;
};

class FakeDesktop final : public Desktop {
 public:
  ForegroundFacts foreground() override {
    ++foreground_reads;
    return facts;
  }
  std::optional<Point> pointer_position() override { return pointer; }
  int caret_height() override { return caret; }
  std::uint32_t window_process(WindowHandle window) override {
    auto it = processes.find(window);
    return it == processes.end() ? 0 : it->second;
  }

  ForegroundFacts facts;
  std::optional<Point> pointer = Point{10, 20};
  int caret = 0;
  std::map<WindowHandle, std::uint32_t> processes;
  int foreground_reads = 0;
};

}  // namespace corvanth::os::fake
