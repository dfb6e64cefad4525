#pragma once

namespace corvanth {

// The program's start: returns the process exit code once the event loop ends
// (or at once when this start was handed to the running instance). With
// `hand_over_only`, a start that finds no running instance ends at once with
// kNoneRunning instead of starting.
inline constexpr int kNoneRunning = 3;
int run(bool hand_over_only = false);

}  // namespace corvanth
