#pragma once
// The bookkeeping of a loopback listener that reads many connections'
// request lines at once: each connection's line so far, its deadlines, and
// which connection gives way when too many are open. The backends make the
// socket calls and ask this what to do; it holds no socket itself.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/loopback.h"

namespace corvanth::os {

class PendingLines {
 public:
  using Clock = std::chrono::steady_clock;
  using Handle = std::uint64_t;  // the backend's socket

  explicit PendingLines(LoopbackLimits limits) : limits_(limits) {}

  // A connection just accepted. Answers the one to close unanswered when
  // this one makes too many (the oldest).
  std::optional<Handle> add(Handle handle, Clock::time_point now);
  // How many more bytes its line may take (0 when it is in or unknown).
  std::size_t room(Handle handle) const;
  // Bytes that came: the line ends at its first line feed, or when it is as
  // long as it may be; bytes after the line feed are not kept.
  void received(Handle handle, std::string_view bytes, Clock::time_point now);
  // Its stream ended, or reading it failed: its line is in as it stands.
  void ended(Handle handle);
  // Lines whose quiet time or deadline has passed are in as they stand.
  void expire(Clock::time_point now);

  // The connections still being read, oldest first.
  std::vector<Handle> reading() const;
  // The earliest time at which a line being read runs out; none without one.
  std::optional<Clock::time_point> next_deadline() const;
  // The oldest connection whose line is in, taken out with its line.
  std::optional<std::pair<Handle, std::string>> take();
  // The oldest connection held, taken out to be closed unanswered (to make
  // room when the system has no descriptor left for a newcomer).
  std::optional<Handle> drop_oldest();
  // Every connection held, taken out (to close them all).
  std::vector<Handle> take_all();

 private:
  struct Entry {
    Handle handle = 0;
    std::string line;
    Clock::time_point deadline;
    Clock::time_point quiet_until;
    bool done = false;
  };
  Entry* find(Handle handle);
  const Entry* find(Handle handle) const;

  LoopbackLimits limits_;
  std::deque<Entry> entries_;  // in accept order
};

}  // namespace corvanth::os
