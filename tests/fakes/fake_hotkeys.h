#pragma once
// A hotkey service in memory: registrations are kept by name, a chord can be
// marked as held by another program, and press()/release() play the desktop
// delivering a report. Reports are delivered on the calling thread.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/hotkeys.h"

namespace corvanth::os::fake {

class FakeHotkeys final : public Hotkeys {
 public:
  void on_event(std::function<void(const HotkeyEvent& event)> handler) override;
  std::optional<Refused> register_hotkey(std::string_view name, const Chord& chord) override;
  void unregister_hotkey(std::string_view name) override;
  std::optional<Chord> registered(std::string_view name) override;
  bool is_registered(const Chord& chord) override;

  // Another program holds this chord: registering it is refused as taken.
  void hold_elsewhere(const Chord& chord);
  // The other program lets it go.
  void let_go(const Chord& chord);
  // Every name registered now, with its chord.
  std::map<std::string, Chord, std::less<>> all() const;
  // Registrations and unregistrations so far, as "+name" and "-name".
  std::vector<std::string> calls() const;

  // Delivers a press (or release) of `chord` as the desktop would: to the
  // name holding it. Answers false when nothing of ours holds the chord.
  bool press(const Chord& chord);
  bool release(const Chord& chord);
  // Delivers any report, registered or not, as it stands.
  void deliver(const HotkeyEvent& event);

 private:
  bool report(const Chord& chord, KeyState state);

  mutable std::mutex lock_;
  std::function<void(const HotkeyEvent&)> handler_;
  std::map<std::string, Chord, std::less<>> registered_;
  std::vector<Chord> elsewhere_;
  std::vector<std::string> calls_;
};

}  // namespace corvanth::os::fake
