#pragma once

namespace corvanth {

// The program's start: returns the process exit code once the event loop ends
// (or at once when this start was handed to the running instance).
int run();

}  // namespace corvanth
