/*
 * Looks for the first registry entry whose told process equals the window's.
 */
#include "os/x11/atspi_application.h"

namespace corvanth::os::x11 {

AppMatch match_application(std::span<const std::optional<std::uint32_t>> processes, bool whole, std::uint32_t pid) {
  if (pid == 0) return {};
  bool all_told = whole;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    // An untold process rules out Absent, yet a later match still wins.
    if (!processes[i]) all_told = false;
    else if (*processes[i] == pid) return {AppPresence::Found, i};
  }
  return {all_told ? AppPresence::Absent : AppPresence::Unknown, 0};
}

}  // namespace corvanth::os::x11
