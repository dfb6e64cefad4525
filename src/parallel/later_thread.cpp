/*
 * Runs a job on a detached thread of its own, named and guarded before the job begins.
 */
#include "parallel/later_thread.h"

#include <thread>

#include "os/crash_handlers.h"
#include "os/thread_name.h"

namespace corvanth {

void start_later_thread(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    os::name_this_thread("corvanth-later");
    os::guard_this_thread();
    body();
  }).detach();
}

}  // namespace corvanth
