// The parallel runner: order, worker count, and failures that surface in the
// caller; the thread group's stop token on its threads and off them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel/run_parallel.h"
#include "parallel/thread_group.h"

namespace corvanth {
namespace {

std::size_t live_threads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Counts the workers (each prepares once) and the threads that ran jobs.
struct Workers {
  std::atomic<int> prepared{0};
  std::mutex lock;
  std::set<std::thread::id> threads;

  auto prepare() {
    return [this] {
      ++prepared;
      return std::this_thread::get_id();
    };
  }
  void saw(std::thread::id id) {
    std::lock_guard guard(lock);
    threads.insert(id);
  }
};

TEST(RunParallel, AnswersInJobOrderOnAtMostTheGivenWorkers) {
  std::vector<int> jobs(20);
  for (int i = 0; i < 20; ++i) jobs[i] = i;
  Workers workers;
  const auto answers = run_parallel<int>(std::span<const int>(jobs), 8, workers.prepare(),
                                         [&](std::thread::id& prepared_on, int job) {
                                           EXPECT_EQ(prepared_on, std::this_thread::get_id())
                                               << "a worker's context stays on its thread";
                                           workers.saw(prepared_on);
                                           // Early jobs finish last, so finishing order is not job order.
                                           std::this_thread::sleep_for(std::chrono::milliseconds(20 - job));
                                           return job * 10;
                                         });
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i * 10;
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(workers.prepared, 8);
  EXPECT_LE(workers.threads.size(), 8u);
  EXPECT_NE(workers.threads.count(std::this_thread::get_id()), 1u) << "jobs run on workers, not the caller";
}

TEST(RunParallel, StartsNoMoreWorkersThanJobsAndNoneForNoJobs) {
  struct Case {
    std::size_t jobs;
    std::size_t workers;
    int started;
  };
  for (const Case c : {Case{0, 8, 0}, Case{3, 8, 3}, Case{5, 0, 1}, Case{5, 1, 1}}) {
    const std::vector<int> jobs(c.jobs, 1);
    Workers workers;
    const auto answers = run_parallel<int>(std::span<const int>(jobs), c.workers, workers.prepare(),
                                           [](std::thread::id&, int job) { return job; });
    EXPECT_EQ(answers.size(), c.jobs);
    EXPECT_EQ(workers.prepared, c.started) << c.jobs << " jobs on " << c.workers << " workers";
  }
}

TEST(RunParallel, AFailureSurfacesInTheCallerAfterEveryWorkerEnded) {
  const std::size_t before = live_threads();
  const std::vector<int> jobs(20, 0);
  std::atomic<int> ran{0};
  auto run = [&](int&, int) {
    if (++ran == 5) throw std::runtime_error("probe broke off");
    return 0;
  };
  EXPECT_THROW(
      {
        try {
          run_parallel<int>(std::span<const int>(jobs), 8, [] { return 0; }, run);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "probe broke off");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_LE(live_threads(), before) << "no worker outlives the call";

  // A worker whose preparation throws fails the call the same way.
  auto prepare = [calls = std::make_shared<std::atomic<int>>(0)] {
    if (++*calls == 2) throw std::logic_error("no connection");
    return 0;
  };
  EXPECT_THROW(run_parallel<int>(std::span<const int>(jobs), 8, prepare, [](int&, int) { return 0; }),
               std::logic_error);
  EXPECT_LE(live_threads(), before);
}

TEST(RunParallel, CollectAnswersRefusesAnUnansweredSlot) {
  std::vector<std::optional<int>> slots = {1, std::nullopt, 3};
  EXPECT_THROW(collect_answers(slots), std::logic_error);
  slots[1] = 2;
  EXPECT_EQ(collect_answers(slots), (std::vector<int>{1, 2, 3}));
}

// A thread of a group sees the group's token, and a stop cuts its sleep
// short (a sleep that ran out answers true); a thread of no group gets a
// token that never stops.
TEST(ThreadGroup, ItsThreadsSeeItsStopAndOtherThreadsNone) {
  ThreadGroup group;
  std::atomic<bool> sleeping{false};
  std::atomic<int> slept{-1};
  group.start([&] {
    sleeping = true;
    slept = sleep_unless_stopped(std::chrono::seconds(30)) ? 1 : 0;
  });
  while (!sleeping) std::this_thread::yield();
  group.stop_and_join();
  EXPECT_EQ(slept, 0);

  std::thread([] {
    EXPECT_FALSE(this_thread_stop_token().stop_possible());
    EXPECT_TRUE(sleep_unless_stopped(std::chrono::milliseconds(1)));
  }).join();
  EXPECT_FALSE(this_thread_stopping());
}

}  // namespace
}  // namespace corvanth
