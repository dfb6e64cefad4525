#include "parallel/worker_pool.h"

#include <cstdio>
#include <exception>

#include "os/crash_handlers.h"
#include "os/thread_name.h"

namespace corvanth {

WorkerPool::WorkerPool(std::size_t threads, std::string name) : name_(std::move(name)) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // jthread joins
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (dropping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void WorkerPool::stop() {
  std::deque<std::function<void()>> dropped;  // let go outside the lock: a job may hold anything
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  threads_.clear();  // jthread joins
}

void WorkerPool::work() {
  os::name_this_thread(name_);
  os::guard_this_thread();  // a stack overflow in a job is still reported
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      // A job's own failure must not take the pool (and the program) down.
      std::fprintf(stderr, "CORVANTH_ERROR a %s job failed: %s\n", name_.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "CORVANTH_ERROR a %s job failed\n", name_.c_str());
    }
  }
}

}  // namespace corvanth
