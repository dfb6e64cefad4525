#include "parallel/later_thread.h"

#include <thread>

#include "os/thread_name.h"

namespace corvanth {

void start_later_thread(std::function<void()> body) {
  std::thread([body = std::move(body)] {
    os::name_this_thread("corvanth-later");
    body();
  }).detach();
}

}  // namespace corvanth
