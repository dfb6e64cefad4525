#pragma once
// The live shortcuts' managed state: which purposes another application
// held at the last registration, and the tray items that name a shortcut.
// Each field has a lock of its own. The tray-items lock may be held while
// the settings lock of AppState is taken, never the other way round.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shortcuts/shortcut.h"

namespace corvanth {

// Sets the text of one tray menu item; the shell hands the change to its
// main thread, and a failure is dropped.
using SetTrayText = std::function<void(std::string text)>;

struct Live {
  // In purpose order; replaced as a whole by every register_shortcuts.
  std::mutex unavailable_lock;
  std::vector<Purpose> unavailable;

  // Set by the tray builder through keep_tray_items.
  std::mutex tray_items_lock;
  std::vector<std::pair<Purpose, SetTrayText>> tray_items;
};

}  // namespace corvanth
