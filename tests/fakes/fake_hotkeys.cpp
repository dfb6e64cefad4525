#include "fakes/fake_hotkeys.h"

#include <algorithm>

namespace corvanth::os::fake {

void FakeHotkeys::on_pressed(std::function<void(std::string_view name)> handler) {
  std::lock_guard lock(lock_);
  handler_ = std::move(handler);
}

std::optional<std::string> FakeHotkeys::register_hotkey(std::string_view name, const Chord& chord) {
  std::lock_guard lock(lock_);
  if (std::find(elsewhere_.begin(), elsewhere_.end(), chord) != elsewhere_.end())
    return std::string("another program holds this key combination");
  for (const auto& [held_by, held] : registered_)
    if (held == chord && held_by != name) return std::string("this key combination is registered already");
  registered_.insert_or_assign(std::string(name), chord);
  return std::nullopt;
}

void FakeHotkeys::unregister_hotkey(std::string_view name) {
  std::lock_guard lock(lock_);
  if (auto it = registered_.find(name); it != registered_.end()) registered_.erase(it);
}

void FakeHotkeys::hold_elsewhere(const Chord& chord) {
  std::lock_guard lock(lock_);
  elsewhere_.push_back(chord);
}

std::optional<Chord> FakeHotkeys::registered(std::string_view name) const {
  std::lock_guard lock(lock_);
  auto it = registered_.find(name);
  if (it == registered_.end()) return std::nullopt;
  return it->second;
}

bool FakeHotkeys::press(const Chord& chord) {
  std::function<void(std::string_view)> handler;
  std::string name;
  {
    std::lock_guard lock(lock_);
    auto it = std::find_if(registered_.begin(), registered_.end(), [&](const auto& entry) { return entry.second == chord; });
    if (it == registered_.end() || !handler_) return false;
    handler = handler_;
    name = it->first;
  }
  handler(name);  // outside the lock, as a real backend calls from its own thread
  return true;
}

}  // namespace corvanth::os::fake
