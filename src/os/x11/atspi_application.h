#pragma once
// Which application on the accessibility bus is a window's: the one whose
// bus connection belongs to the window's process. A program that never
// joined the bus (xterm, a toolkit without an AT-SPI bridge) has none, and
// that is a fact, not a failure: it holds no element to ask anything of.
// It is told only when the registry listed every application and the bus
// told the process of each; a listing that was cut short, or a process it
// could not tell, might have hidden the window's application.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvanth::os::x11 {

enum class AppPresence {
  Found,    // the application at `index`
  Absent,   // the process has no application on the bus
  Unknown,  // cannot be told
};

struct AppMatch {
  AppPresence presence = AppPresence::Unknown;
  std::size_t index = 0;
};

// The application of process `pid` among the registry's, given each one's
// process (none where the bus did not tell it) and whether the listing held
// them all. A process 0 (a window whose process is not known) matches none
// and cannot be told absent.
AppMatch match_application(std::span<const std::optional<std::uint32_t>> processes, bool whole, std::uint32_t pid);

}  // namespace corvanth::os::x11
