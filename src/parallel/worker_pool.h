#pragma once
// A small fixed pool of worker threads for task commands and blocking work.
// Jobs run in FIFO order; destruction finishes the queued jobs, then joins.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanth {

class WorkerPool {
 public:
  WorkerPool(std::size_t threads, std::string name);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job; after stop() it is dropped.
  void post(std::function<void()> job);
  // At the program's end: drops the jobs not yet started and waits for the
  // running ones, whose waits are bounded or stopped by then.
  void stop();

 private:
  void work();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  bool dropping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace corvanth
