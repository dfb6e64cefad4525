#pragma once
// Threads that wait (for the network, a timer, another program, the
// loopback callback) and are all stopped and joined when the program ends.
// A thread of the group sees the group's stop token (this_thread_stop_token)
// and ends soon after a stop is asked for: its waits are bounded, or they
// wake on the stop (sleep_for, the requests of StoppingHttp).
//
// Any thread may start one; finished threads are joined as new ones start,
// so the group holds only the threads that still run.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace corvanth {

class ThreadGroup {
 public:
  // `name`: the threads' name ("" leaves them unnamed).
  explicit ThreadGroup(std::string name = {});
  ~ThreadGroup();  // stop_and_join()
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts `body` on a thread of the group. Throws std::system_error when no
  // thread can be started, and when the group is stopping.
  void start(std::function<void()> body);
  // A starter for code that is handed one (ThreadStarter).
  std::function<void(std::function<void()>)> starter();

  std::stop_token stop_token() const { return source_.get_token(); }
  // Asks every thread to stop; no thread starts any more.
  void request_stop();
  // request_stop, then waits for every thread to end.
  void stop_and_join();
  // Threads started and not yet ended.
  std::size_t running() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<bool> ended;  // under lock_
  };
  void join_ended();  // lock_ held

  std::string name_;
  std::stop_source source_;
  mutable std::mutex lock_;
  std::list<Entry> threads_;
};

// The stop token of the group whose thread calls it; elsewhere one that is
// never stopped.
std::stop_token this_thread_stop_token();
inline bool this_thread_stopping() { return this_thread_stop_token().stop_requested(); }
// Sleeps `duration`, or less when the calling thread's group is stopped;
// answers false when it was.
bool sleep_unless_stopped(std::chrono::milliseconds duration);

}  // namespace corvanth
