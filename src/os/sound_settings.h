#pragma once
// The system's settings where people allow programs to use the microphone:
// the microphone privacy page on Windows, the desktop's sound settings on
// Linux (which program depends on the desktop; some desktops have none).
#include <optional>
#include <string>

namespace corvanth::os {

class SoundSettings {
 public:
  virtual ~SoundSettings() = default;
  // What open() would open (a program or an address), or nothing when this
  // system has no settings Corvanth knows how to open.
  virtual std::optional<std::string> which() = 0;
  // Opens them without waiting for them; false when there are none or they
  // could not be started.
  virtual bool open() = 0;
};

SoundSettings& system_sound_settings();

}  // namespace corvanth::os
