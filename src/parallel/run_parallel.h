#pragma once
// Runs a list of slow, independent jobs on a few scoped worker threads and
// answers in job order. Each worker prepares a context of its own once (for
// the window probes: its accessibility connection, which must not be shared
// between threads), then takes the next job from one shared counter until
// none is left. The caller waits for every worker it started.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvanth {

// Takes the answers out of their slots, in order. After every worker ended
// each slot holds an answer; one still unanswered is a fault in the runner.
template <class Answer>
std::vector<Answer> collect_answers(std::vector<std::optional<Answer>>& slots) {
  std::vector<Answer> answers;
  answers.reserve(slots.size());
  for (auto& slot : slots) {
    if (!slot) throw std::logic_error("every job is answered");
    answers.push_back(std::move(*slot));
  }
  return answers;
}

// `prepare()` runs once on each worker and gives its context; `run(context,
// job)` answers one job. At most `workers` threads (one when `workers` is 0),
// never more than there are jobs, none for no jobs.
//
// A job that throws, a `prepare` that throws, or a worker thread that cannot
// be started stops the handing out of further jobs; once every started worker
// has ended, the first such failure is thrown again here in the caller, so no
// thread outlives the call and the program never terminates for it.
template <class Answer, class Job, class Prepare, class Run>
std::vector<Answer> run_parallel(std::span<const Job> jobs, std::size_t workers, Prepare prepare, Run run) {
  if (jobs.empty()) return {};
  const std::size_t count = std::min(jobs.size(), std::max<std::size_t>(workers, 1));

  std::vector<std::optional<Answer>> slots(jobs.size());
  std::mutex slots_lock;  // held only to store an answer or a failure
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  auto fail = [&](std::exception_ptr error) {
    std::lock_guard lock(slots_lock);
    if (!failure) failure = error;
    stop = true;
  };

  auto parallel_worker = [&] {
    try {
      auto context = prepare();
      while (!stop) {
        const std::size_t index = next.fetch_add(1);
        if (index >= jobs.size()) break;
        Answer answer = run(context, jobs[index]);
        std::lock_guard lock(slots_lock);
        slots[index] = std::move(answer);
      }
    } catch (...) {
      fail(std::current_exception());
    }
  };

  {
    std::vector<std::jthread> threads;
    try {
      threads.reserve(count);
      for (std::size_t i = 0; i < count; ++i) threads.emplace_back(parallel_worker);
    } catch (...) {
      fail(std::current_exception());
    }
  }  // joins every started worker

  if (failure) std::rethrow_exception(failure);
  return collect_answers(slots);
}

}  // namespace corvanth
