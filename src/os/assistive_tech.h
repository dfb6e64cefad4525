#pragma once
// The desktop's word that assistive technology is on. Corvanth reads other
// applications' selections through their accessibility trees, and some
// programs build that tree only when the desktop says an assistive
// technology runs (on X11: org.a11y.Status IsEnabled, which Firefox and
// LibreOffice watch and which makes Chromium put its windows on the bus).
// Corvanth is such a technology: it turns the switch on while it runs where
// the user has not, and puts it back at exit.
//
// The switch is the user's setting (the bus launcher keeps it in the
// desktop's settings), so a marker file records that Corvanth turned it on:
// a run that crashed with the switch on is put right by the next run's exit.
//
// Threads: turn_on may wait on the session bus (up to a second a call), so
// it runs on a thread of its own; restore waits at most `limit`.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace corvanth::os {

class AssistiveSwitch {
 public:
  virtual ~AssistiveSwitch() = default;
  // Turns the switch on when it is off, writing `marker` first; when it is
  // already on and `marker` exists, an earlier run turned it on and this
  // run will put it back.
  virtual void turn_on(const std::filesystem::path& marker) = 0;
  // Turns it off again if turn_on turned it on (and removes the marker);
  // waits at most `limit`.
  virtual void restore(std::chrono::milliseconds limit) = 0;
};

// A desktop whose accessibility is always on (UI Automation): nothing to do.
class NoAssistiveSwitch final : public AssistiveSwitch {
 public:
  void turn_on(const std::filesystem::path&) override {}
  void restore(std::chrono::milliseconds) override {}
};

// The desktop's own switch, as the bus keeps it.
class AssistiveBus {
 public:
  virtual ~AssistiveBus() = default;
  // nullopt: the bus did not answer within `timeout`.
  virtual std::optional<bool> is_enabled(std::chrono::milliseconds timeout) = 0;
  virtual bool set_enabled(bool on, std::chrono::milliseconds timeout) = 0;
};

// The switch over a desktop's bus, with its marker file: the user's own
// setting is never changed back, only what this program (or an earlier run
// of it) turned on.
class MarkedAssistiveSwitch final : public AssistiveSwitch {
 public:
  explicit MarkedAssistiveSwitch(std::shared_ptr<AssistiveBus> bus) : bus_(std::move(bus)) {}
  void turn_on(const std::filesystem::path& marker) override;
  // The bus call runs on a thread of its own, so a bus that does not answer
  // costs the exit `limit`; the marker then stays for the next run.
  void restore(std::chrono::milliseconds limit) override;

 private:
  std::shared_ptr<AssistiveBus> bus_;
  std::mutex lock_;
  bool ours_ = false;
  std::filesystem::path marker_;
};

AssistiveSwitch& system_assistive_switch();

}  // namespace corvanth::os
