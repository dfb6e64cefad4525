#pragma once
// The player window's managed state: where the window goes next, the window
// Replace writes into, the number and private verdict of the last shown
// text, the bubble's home, a pending drag correction and what the page
// shows. Every field has its own lock, held for one short step and never
// across a window operation, a file access or another of these locks;
// `file_lock` alone may be held while `bubble_home`'s lock is taken.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "os/foreground.h"
#include "private_window/verdicts.h"
#include "support/yes_no.h"

namespace corvanth {

// Where the player window goes on the next fit or show; physical pixels.
struct Placement {
  enum class Kind : std::uint8_t { AtSelection = 0, Moved = 1, Restore = 2, Bubble = 3 };
  Kind kind = Kind::Moved;
  std::int32_t x = 0;  // meaningless for Moved
  std::int32_t y = 0;
  static Placement at_selection(std::int32_t x, std::int32_t y) { return {Kind::AtSelection, x, y}; }
  static Placement moved() { return {Kind::Moved, 0, 0}; }
  static Placement restore(std::int32_t x, std::int32_t y) { return {Kind::Restore, x, y}; }
  static Placement bubble(std::int32_t x, std::int32_t y) { return {Kind::Bubble, x, y}; }
  bool operator==(const Placement& other) const {
    return kind == other.kind && (kind == Kind::Moved || (x == other.x && y == other.y));
  }
};

// The window (and its focused child) a selection came from, for Replace.
struct PasteTarget {
  os::WindowHandle window = 0;
  std::optional<os::WindowHandle> focus;
  YesNo editable = YesNo::Unknown;
};

using ScreenPair = std::pair<std::int32_t, std::int32_t>;

// One value behind its own lock; get and set copy in and out.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `change` on the value under the lock and answers what it answers.
  template <class F>
  auto update(F change) {
    std::lock_guard lock(mutex_);
    return change(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct Player {
  // Set once by set-up, before any command runs; never changed afterwards.
  std::filesystem::path path;

  Guarded<Placement> placement;
  Guarded<std::optional<PasteTarget>> paste_target;
  // The number of the last show and the verdict of its text, together.
  struct Shown {
    std::uint64_t number = 0;
    PrivateVerdict verdict;  // null: none
  };
  Guarded<Shown> selection;
  Guarded<std::optional<ScreenPair>> bubble_home;
  Guarded<std::optional<ScreenPair>> drag_offset;
  std::mutex file_lock;  // every read and write of player.json
  // What the person is told of a player.json that could not be read (kept
  // aside, or why not), for the rest of the run.
  Guarded<std::optional<std::string>> file_note;
  // Tells a line in the activity list; set once by install_player_commands,
  // before set-up. Empty in tests that do not look.
  std::function<void(const std::string& line)> tell;
  Guarded<bool> shown;
  Guarded<bool> bubble;
  Guarded<bool> pinned;
  // Hidden while a browser sign-in waits (step_aside.h).
  Guarded<bool> stepped_aside;
};

}  // namespace corvanth
