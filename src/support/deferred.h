#pragma once
// A shared cell for an answer that a background thread works out later.
// The cell is pending, then ready or failed exactly once; readers wait for it
// with a deadline of their own, and every reader is woken when it changes.
// The background job holds the cell through a finishing handle: finishing
// stores the answer; dropping the handle unfinished (the job threw, or its
// thread never started) marks the cell failed, so nobody waits for an answer
// that will never come. parallel/later_thread.h starts such jobs.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvanth {

template <class T>
class Deferred {
 public:
  enum class State { Pending, Ready, Failed };

  static std::shared_ptr<Deferred> pending() { return std::shared_ptr<Deferred>(new Deferred()); }
  static std::shared_ptr<Deferred> ready(T value) {
    auto cell = pending();
    cell->finish(std::move(value));
    return cell;
  }

  // A copy of the answer once ready (the cell keeps its own). Nothing at once
  // when the cell failed, and nothing when it is still pending at the deadline.
  std::optional<T> wait_for(std::chrono::milliseconds limit) const {
    const auto deadline = deadline_after(limit);
    std::unique_lock lock(lock_);
    for (;;) {
      if (state_ == State::Ready) return value_;
      if (state_ == State::Failed) return std::nullopt;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && state_ == State::Pending) {
        return std::nullopt;
      }
    }
  }

  State state() const {
    std::lock_guard lock(lock_);
    return state_;
  }

  // Only the first change of a pending cell counts; later calls do nothing.
  void finish(T value) { settle(State::Ready, std::move(value)); }
  void fail() { settle(State::Failed, std::nullopt); }

 private:
  Deferred() = default;

  static std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds limit) {
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::time_point::max() - now);
    return limit >= room ? std::chrono::steady_clock::time_point::max() : now + limit;
  }

  void settle(State state, std::optional<T> value) {
    {
      std::lock_guard lock(lock_);
      if (state_ != State::Pending) return;
      state_ = state;
      value_ = std::move(value);
    }
    changed_.notify_all();
  }

  mutable std::mutex lock_;  // held only to read or change the state, never during a check
  mutable std::condition_variable changed_;
  State state_ = State::Pending;
  std::optional<T> value_;
};

// The background job's hold on its cell; moves, never copies.
template <class T>
class Finisher {
 public:
  explicit Finisher(std::shared_ptr<Deferred<T>> cell) : cell_(std::move(cell)) {}
  Finisher(Finisher&&) noexcept = default;
  Finisher& operator=(Finisher&& other) noexcept {
    if (this != &other) {
      drop();
      cell_ = std::move(other.cell_);
    }
    return *this;
  }
  Finisher(const Finisher&) = delete;
  Finisher& operator=(const Finisher&) = delete;
  ~Finisher() { drop(); }

  // Stores the answer, wakes every waiter and gives up this share of the cell.
  void finish(T value) {
    if (auto cell = std::exchange(cell_, nullptr)) cell->finish(std::move(value));
  }

 private:
  void drop() {
    if (auto cell = std::exchange(cell_, nullptr)) cell->fail();
  }
  std::shared_ptr<Deferred<T>> cell_;
};

}  // namespace corvanth
