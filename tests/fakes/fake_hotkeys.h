#pragma once
// A hotkey service in memory: registrations are kept by name, a chord can be
// marked as held by another program, and press() plays the desktop
// delivering a press.
#include <map>
#include <mutex>
#include <vector>
#include <string>

#include "os/hotkeys.h"

namespace corvanth::os::fake {

class FakeHotkeys final : public Hotkeys {
 public:
  void on_pressed(std::function<void(std::string_view name)> handler) override;
  std::optional<std::string> register_hotkey(std::string_view name, const Chord& chord) override;
  void unregister_hotkey(std::string_view name) override;

  // Another program holds this chord: registering it is refused.
  void hold_elsewhere(const Chord& chord);
  // The chord registered under `name`, if any.
  std::optional<Chord> registered(std::string_view name) const;
  // Delivers a press of `chord` as the desktop would: to the name holding it.
  // Answers false when nothing of ours holds the chord.
  bool press(const Chord& chord);

 private:
  mutable std::mutex lock_;
  std::function<void(std::string_view)> handler_;
  std::map<std::string, Chord, std::less<>> registered_;
  std::vector<Chord> elsewhere_;
};

}  // namespace corvanth::os::fake
