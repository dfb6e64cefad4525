#pragma once
// The crash hook: installed first, around whatever handler was there before.

namespace corvanth {

// Writes one "CORVANTH_ERROR" line for an uncaught exception, then runs the
// earlier terminate handler. Recording the crash as a report joins this hook
// when the report store exists.
void install_panic_hook();

}  // namespace corvanth
