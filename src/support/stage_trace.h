#pragma once
// The stages of a read (bench/read_road.mjs) or of Ask's windows read
// (bench/ask.mjs) with their times: with CORVANTH_TRACE_STAGES set, each
// stage writes "corvanth-stage <ms> <name>" to stderr, the time on the
// monotonic clock. Off, a stage costs one load.
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace corvanth {

inline bool stage_trace_on() {
  static const bool on = std::getenv("CORVANTH_TRACE_STAGES") != nullptr;
  return on;
}

inline void trace_stage(const char* name) {
  if (!stage_trace_on()) return;
  // The steady clock is CLOCK_MONOTONIC on Linux, the probe's clock.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::fprintf(stderr, "corvanth-stage %.3f %s\n", std::chrono::duration<double, std::milli>(now).count(), name);
}

// A stage timed elsewhere (a page), at `epoch_ms` on the wall clock (a
// page's performance.timeOrigin + performance.now()), written on the monotonic clock.
inline void trace_stage_at(const char* name, double epoch_ms) {
  if (!stage_trace_on()) return;
  const auto mono = std::chrono::steady_clock::now().time_since_epoch();
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const double offset = std::chrono::duration<double, std::milli>(wall - mono).count();
  std::fprintf(stderr, "corvanth-stage %.3f %s\n", epoch_ms - offset, name);
}

}  // namespace corvanth
