#pragma once
// Ask's managed state: the windows offered at the latest Ask opening, under
// a generation number that names that list. Only the latest list's ids are
// valid; each opening replaces the list.
//
// The lock is held only to open a new list and to look an id up, never
// while windows are listed, read or pictured.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "os/foreground.h"

namespace corvanth {

// One offered window. The handle never goes to a page: pages name windows
// by their id together with the generation.
struct AskItem {
  std::string id;     // "w1", "w2", … in list order
  std::string app;    // the familiar program name
  std::string title;  // trimmed, at most 300 characters
  os::WindowHandle window = 0;
  bool operator==(const AskItem&) const = default;
};

// The payload of "player:ask".
struct AskOpen {
  std::uint64_t generation = 0;
  std::vector<AskItem> windows;
  std::vector<std::string> ticked;  // empty, or the first item's id
};

struct Session {
  std::mutex lock;
  std::uint64_t generation = 0;  // guarded by lock
  std::vector<AskItem> items;    // guarded by lock
};

// The "player:ask" payload as JSON text: generation, windows ({id, app,
// title} without handles) and ticked, in that order.
std::string ask_open_json(const AskOpen& open);

}  // namespace corvanth
