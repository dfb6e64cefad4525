#pragma once
// The update state, a managed state for the whole run. Until the updater
// lands it holds only the "used" flag that user actions set.
#include <atomic>

namespace corvanth {

struct Updates {
  // Set by every user action that counts as use; never cleared during a run.
  std::atomic<bool> used{false};
};

}  // namespace corvanth
