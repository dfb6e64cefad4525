// POSIX environment reads: the bytes as the process holds them.
#include "os/environment.h"

#include <cstdlib>

namespace corvanth::os {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace corvanth::os
