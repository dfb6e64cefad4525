#pragma once
// The tray's managed state: its pause item and icon. Empty until the pause
// item lands; the tray today has fixed items only.

namespace corvanth {

struct Tray {};

}  // namespace corvanth
