#pragma once
// The core's shared state: the settings record and what follows from it.
// It sits with the settings module, below every feature that reads the
// settings or applies a change, so that no feature needs the application.
// Each field has a lock of its own, except the live delay, which is a single
// atomic value. Where two locks are held together, it is in the order the
// fields are declared.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "settings/settings.h"

namespace corvanth {

struct AppState {
  // The selection delay the selection watcher reads before each wait; shared
  // so that the watcher's thread can keep it. apply_settings stores into it.
  std::shared_ptr<std::atomic<std::uint64_t>> live_delay_ms = std::make_shared<std::atomic<std::uint64_t>>(300);

  // The current record; readers copy it under the lock and keep no reference.
  std::mutex settings_lock;
  Settings settings;

  // Per program, how many pills in a row were dismissed without use.
  std::mutex skip_counts_lock;
  std::map<std::string, std::uint32_t> skip_counts;

  // The path of settings.json; the lock also serialises every write of the file.
  // Set once at set-up, before any command runs.
  std::mutex path_lock;
  std::filesystem::path settings_path;

  // What the person is told of a settings.json that could not be read (kept
  // aside, or why not), for the rest of the run. A lock of its own: the
  // settings window asks for it on the main thread while a write may hold
  // the path lock.
  std::mutex settings_note_lock;
  std::optional<std::string> settings_file_note;

  std::mutex first_launch_lock;
  bool first_launch = false;  // no readable settings.json was found at start, and nothing applied since

  // Whether the reason "paused" was already logged for the current pause.
  std::mutex paused_said_lock;
  bool paused_said = false;

  // Makes the tray's pause item and tooltip follow `paused`. Set once when
  // the commands are installed, before any apply; empty in tests without a tray.
  std::function<void(bool paused)> show_paused_state;
};

}  // namespace corvanth
