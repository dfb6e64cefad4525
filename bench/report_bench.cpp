// Cost of report_caught on the calling thread, alone and while another
// thread keeps taking the store lock as adds and takes do (a repeat merging
// into a pending report: the lock's usual work). Each benchmark times 10,000
// single calls and reports their median and worst in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "errors/builders.h"
#include "errors/report.h"
#include "errors/report_store.h"

namespace {

using namespace corvanth;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 10000;

void time_calls(benchmark::State& state) {
  std::vector<double> micros;
  micros.reserve(kCalls);
  for (auto _ : state) {
    const auto start = Clock::now();
    report_caught("settings_save", "the disk is full");  // merges after the first call
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["worst_us"] = micros.back();
}

void BM_ReportCaughtAlone(benchmark::State& state) { time_calls(state); }
BENCHMARK(BM_ReportCaughtAlone)->Iterations(kCalls);

void BM_ReportCaughtWhileAnotherThreadTakesTheLock(benchmark::State& state) {
  std::atomic<bool> stop{false};
  const Report repeat = caught_report("copy_fallback_restore", "the clipboard stayed busy after the copy",
                                      SourcePosition{"bench/report_bench.cpp", 1, 1}, 0, {});
  std::thread other([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      ReportStore::Hold hold(report_store());
      report_store().insert(repeat);
    }
  });
  time_calls(state);
  stop = true;
  other.join();
}
BENCHMARK(BM_ReportCaughtWhileAnotherThreadTakesTheLock)->Iterations(kCalls);

}  // namespace
