/*
 * Runs a body on its own detached, named thread, which nothing can join.
 */
#include "later/deferred.h"

#include <thread>

#include "support/worker_pool.h"

namespace corvanth {

void start_later_thread(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    name_this_thread("corvanth-later");
    body();
  }).detach();
}

}  // namespace corvanth
