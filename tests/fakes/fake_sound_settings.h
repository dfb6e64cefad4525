#pragma once
// Sound settings for tests: what the system would open is set by the test,
// and every opening is counted.
#include <optional>
#include <string>

#include "os/sound_settings.h"

namespace corvanth::os::fake {

class FakeSoundSettings final : public SoundSettings {
 public:
  std::optional<std::string> which() override { return program; }
  bool open() override {
    ++opened;
    return program.has_value() && starts;
  }

  std::optional<std::string> program = std::string("pavucontrol");
  bool starts = true;
  int opened = 0;
};

}  // namespace corvanth::os::fake
