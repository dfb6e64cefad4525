#pragma once
// The paste target's surroundings as the test sets them: which windows have
// a dialog in front, which control has the focus, and every restore asked.
#include <set>
#include <vector>

#include "os/target_window.h"

namespace corvanth::os::fake {

class FakeTargetWindows final : public TargetWindows {
 public:
  bool dialog_in_front(WindowHandle target) override { return dialogs.count(target) != 0; }
  void restore(WindowHandle window) override { restored.push_back(window); }
  WindowHandle foreground_focus() override { return focus; }

  std::set<WindowHandle> dialogs;
  WindowHandle focus = 0;
  std::vector<WindowHandle> restored;
};

}  // namespace corvanth::os::fake
