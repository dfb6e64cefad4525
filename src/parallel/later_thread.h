#pragma once
// One-shot "corvanth-later" threads that fill a Deferred cell: the caller
// gets a pending cell at once and reads it later with a deadline.
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

#include "support/deferred.h"

namespace corvanth {

// Starts `body` on a new thread; throws when the thread cannot be started.
using ThreadStarter = std::function<void(std::function<void()>)>;

// A detached thread named "corvanth-later" that ends by itself. Detached by
// design: its reader waits for the cell with a deadline and then goes on,
// the job's own waits are bounded, and it holds shares of what it uses, so
// the program's end need not wait for it.
void start_later_thread(std::function<void()> body);

// Hands back a pending cell at once and works out its answer with `job` (no
// arguments, answers a T) on a thread of its own. A job that throws, or a
// thread that cannot start, leaves the cell failed; neither reaches the caller.
template <class T, class Job>
std::shared_ptr<Deferred<T>> later(Job job, const ThreadStarter& start = start_later_thread) {
  auto cell = Deferred<T>::pending();
  // std::function copies what it holds, so the move-only handle is shared
  // between this call and the running thread; whichever lets go last without
  // a finish fails the cell.
  auto handle = std::make_shared<Finisher<T>>(cell);
  try {
    start([handle, job = std::move(job)]() mutable {
      try {
        handle->finish(job());
      } catch (const std::exception& error) {
        std::fprintf(stderr, "CORVANTH_ERROR a later check broke off: %s\n", error.what());
      } catch (...) {
        std::fprintf(stderr, "CORVANTH_ERROR a later check broke off\n");
      }
      handle.reset();  // unfinished: the cell fails here and wakes its readers
    });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "CORVANTH_ERROR a later thread could not start: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "CORVANTH_ERROR a later thread could not start\n");
  }
  return cell;  // with no thread, `handle` is the last share: the cell fails as it goes
}

}  // namespace corvanth
