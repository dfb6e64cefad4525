/*
 * Keeps a table of hotkeys by name and plays key presses against it. A registration is refused
 * when the test has marked the chord as held elsewhere or when another name has it. Press and
 * release look the chord up in the table and hand the matching event to the handler set by
 * on_event. One lock guards the shared state and is let go before the handler runs.
 */
#include "fakes/fake_hotkeys.h"

#include <algorithm>

namespace corvanth::os::fake {

void FakeHotkeys::on_event(std::function<void(const HotkeyEvent& event)> handler) {
  std::lock_guard lock(lock_);
  handler_ = std::move(handler);
}

std::optional<Refused> FakeHotkeys::register_hotkey(std::string_view name, const Chord& chord) {
  std::lock_guard lock(lock_);
  // Recorded before the checks, so refused registrations are in the calls as well.
  calls_.push_back("+" + std::string(name));
  if (std::find(elsewhere_.begin(), elsewhere_.end(), chord) != elsewhere_.end())
    return Refused{Refused::Why::Taken, "another program holds this key combination"};
  for (const auto& [held_by, held] : registered_)
    if (held == chord && held_by != name) return Refused{Refused::Why::Failed, "registered already as " + held_by};
  // Registering a name again with another chord replaces the old one, which is then free for other
  // names.
  registered_.insert_or_assign(std::string(name), chord);
  return std::nullopt;
}

void FakeHotkeys::unregister_hotkey(std::string_view name) {
  std::lock_guard lock(lock_);
  calls_.push_back("-" + std::string(name));
  if (auto it = registered_.find(name); it != registered_.end()) registered_.erase(it);
}

std::optional<Chord> FakeHotkeys::registered(std::string_view name) {
  std::lock_guard lock(lock_);
  auto it = registered_.find(name);
  if (it == registered_.end()) return std::nullopt;
  return it->second;
}

bool FakeHotkeys::is_registered(const Chord& chord) {
  std::lock_guard lock(lock_);
  return std::any_of(registered_.begin(), registered_.end(), [&](const auto& entry) { return entry.second == chord; });
}

void FakeHotkeys::hold_elsewhere(const Chord& chord) {
  std::lock_guard lock(lock_);
  elsewhere_.push_back(chord);
}

void FakeHotkeys::let_go(const Chord& chord) {
  std::lock_guard lock(lock_);
  // Removes each equal entry, so a chord held twice is free after one call.
  std::erase(elsewhere_, chord);
}

std::map<std::string, Chord, std::less<>> FakeHotkeys::all() const {
  std::lock_guard lock(lock_);
  return registered_;
}

std::vector<std::string> FakeHotkeys::calls() const {
  std::lock_guard lock(lock_);
  return calls_;
}

bool FakeHotkeys::press(const Chord& chord) { return report(chord, KeyState::Pressed); }
bool FakeHotkeys::release(const Chord& chord) { return report(chord, KeyState::Released); }

// False means nothing was delivered, because no name holds the chord or no handler is set. The
// event copies the name, so it stays valid if the handler unregisters that hotkey.
bool FakeHotkeys::report(const Chord& chord, KeyState state) {
  HotkeyEvent event;
  {
    std::lock_guard lock(lock_);
    auto it = std::find_if(registered_.begin(), registered_.end(), [&](const auto& entry) { return entry.second == chord; });
    if (it == registered_.end() || !handler_) return false;
    event = {it->first, chord, state};
  }
  deliver(event);
  return true;
}

void FakeHotkeys::deliver(const HotkeyEvent& event) {
  std::function<void(const HotkeyEvent&)> handler;
  {
    std::lock_guard lock(lock_);
    // Calling a copy lets the handler register hotkeys or set another handler while it runs.
    handler = handler_;
  }
  if (handler) handler(event);  // outside the lock, as a real backend calls from its own thread
}

}  // namespace corvanth::os::fake
