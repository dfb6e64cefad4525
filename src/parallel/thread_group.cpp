#include "parallel/thread_group.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

#include "os/crash_handlers.h"
#include "os/thread_name.h"

namespace corvanth {

namespace {

// The token of the group whose thread this is, held by that thread's own
// body while it runs. A pointer, not a token: a thread_local that has a
// destructor is not safe on mingw-w64, whose emulated thread-local storage
// is freed at a thread's end before such destructors run, so the token's
// release would write into freed heap memory (Wine's heap lists, there).
thread_local const std::stop_token* group_token = nullptr;

}  // namespace

ThreadGroup::ThreadGroup(std::string name) : name_(std::move(name)) {}

ThreadGroup::~ThreadGroup() { stop_and_join(); }

void ThreadGroup::start(std::function<void()> body) {
  std::lock_guard lock(lock_);
  if (source_.stop_requested())
    throw std::system_error(std::make_error_code(std::errc::operation_canceled), "the program is ending");
  join_ended();
  auto ended = std::make_shared<bool>(false);
  Entry& entry = threads_.emplace_back(Entry{{}, ended});
  try {
    entry.thread = std::thread([this, ended, token = source_.get_token(), body = std::move(body)] {
      if (!name_.empty()) os::name_this_thread(name_);
      os::guard_this_thread();  // a stack overflow in it is still reported
      group_token = &token;
      try {
        body();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "CORVANTH_ERROR a background job failed: %s\n", error.what());
      } catch (...) {
        std::fprintf(stderr, "CORVANTH_ERROR a background job failed\n");
      }
      group_token = nullptr;
      std::lock_guard done(lock_);
      *ended = true;
    });
  } catch (...) {
    threads_.pop_back();
    throw;
  }
}

std::function<void(std::function<void()>)> ThreadGroup::starter() {
  return [this](std::function<void()> body) { start(std::move(body)); };
}

void ThreadGroup::request_stop() { source_.request_stop(); }

void ThreadGroup::stop_and_join() {
  request_stop();
  std::list<Entry> all;
  {
    std::lock_guard lock(lock_);
    all.swap(threads_);
  }
  for (Entry& entry : all)
    if (entry.thread.joinable()) entry.thread.join();
}

std::size_t ThreadGroup::running() const {
  std::lock_guard lock(lock_);
  std::size_t count = 0;
  for (const Entry& entry : threads_) count += !*entry.ended;
  return count;
}

void ThreadGroup::join_ended() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (*it->ended) {
      // Its body is over; what is left of it ends at once.
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

std::stop_token this_thread_stop_token() { return group_token ? *group_token : std::stop_token(); }

bool sleep_unless_stopped(std::chrono::milliseconds duration) {
  const std::stop_token token = this_thread_stop_token();
  std::mutex lock;
  std::condition_variable_any woken;
  std::unique_lock hold(lock);
  woken.wait_for(hold, token, duration, [] { return false; });
  return !token.stop_requested();
}

}  // namespace corvanth
