#pragma once
// The read's stages with their times, for bench/read_road.mjs: with
// CORVANTH_TRACE_STAGES set, each stage writes "corvanth-stage <ms> <name>"
// to stderr, the time on the monotonic clock. Off, a stage costs one load.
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

}  // namespace corvanth
