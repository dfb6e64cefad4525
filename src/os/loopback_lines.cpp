/*
 * Queues connections in accept order, each passing once from being read to done. add() opens an
 * entry; received(), ended() or expire() marks it done; take() removes it with its line. Nothing
 * here locks or reads a clock: the caller passes `now`, and lapsed lines reach take() only after
 * expire().
 */
#include "os/loopback_lines.h"

#include <algorithm>

namespace corvanth::os {

PendingLines::Entry* PendingLines::find(Handle handle) {
  for (Entry& entry : entries_)
    if (entry.handle == handle) return &entry;
  return nullptr;
}

const PendingLines::Entry* PendingLines::find(Handle handle) const {
  for (const Entry& entry : entries_)
    if (entry.handle == handle) return &entry;
  return nullptr;
}

std::optional<PendingLines::Handle> PendingLines::add(Handle handle, Clock::time_point now) {
  std::optional<Handle> dropped;
  // A limit of 0 counts as 1. At a limit of 2 holding 7 and 8, adding 9 drops 7, even if its line
  // is done.
  if (!entries_.empty() && entries_.size() >= std::max<std::size_t>(limits_.max_connections, 1)) {
    dropped = entries_.front().handle;
    entries_.pop_front();
  }
  Entry entry;
  entry.handle = handle;
  entry.deadline = now + limits_.per_connection;
  entry.quiet_until = now + limits_.quiet;
  entries_.push_back(std::move(entry));
  return dropped;
}

std::size_t PendingLines::room(Handle handle) const {
  const Entry* entry = find(handle);
  if (!entry || entry->done || entry->line.size() >= limits_.max_line) return 0;
  return limits_.max_line - entry->line.size();
}

void PendingLines::received(Handle handle, std::string_view bytes, Clock::time_point now) {
  Entry* entry = find(handle);
  if (!entry || entry->done) return;
  // Only the quiet limit moves; the deadline stays fixed from accept, so trickled bytes cannot
  // hold an entry open. By default, bytes at 1500 ms move quiet to 3500, yet 3000 ends it.
  entry->quiet_until = now + limits_.quiet;
  const std::size_t feed = bytes.find('\n');
  if (feed != std::string_view::npos) {
    bytes = bytes.substr(0, feed + 1);
    entry->done = true;
  }
  // With 8190 of 8192 bytes held, five more keep two. The inner min stops the unsigned subtraction
  // from wrapping.
  bytes = bytes.substr(0, limits_.max_line - std::min(entry->line.size(), limits_.max_line));
  entry->line.append(bytes);
  if (entry->line.size() >= limits_.max_line) entry->done = true;
}

void PendingLines::ended(Handle handle) {
  if (Entry* entry = find(handle)) entry->done = true;
}

void PendingLines::expire(Clock::time_point now) {
  // Reaching a limit exactly counts, so a caller waking at next_deadline() makes progress.
  for (Entry& entry : entries_)
    if (!entry.done && (now >= entry.deadline || now >= entry.quiet_until)) entry.done = true;
}

std::vector<PendingLines::Handle> PendingLines::reading() const {
  std::vector<Handle> out;
  for (const Entry& entry : entries_)
    if (!entry.done) out.push_back(entry.handle);
  return out;
}

std::optional<PendingLines::Clock::time_point> PendingLines::next_deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const Entry& entry : entries_) {
    if (entry.done) continue;
    const auto at = std::min(entry.deadline, entry.quiet_until);
    if (!earliest || at < *earliest) earliest = at;
  }
  return earliest;
}

std::optional<std::pair<PendingLines::Handle, std::string>> PendingLines::take() {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!it->done) continue;
    // The line is moved out before erase() destroys its entry.
    std::pair<Handle, std::string> out{it->handle, std::move(it->line)};
    entries_.erase(it);
    return out;
  }
  return std::nullopt;
}

std::optional<PendingLines::Handle> PendingLines::drop_oldest() {
  if (entries_.empty()) return std::nullopt;
  const Handle handle = entries_.front().handle;
  entries_.pop_front();
  return handle;
}

std::vector<PendingLines::Handle> PendingLines::take_all() {
  std::vector<Handle> out;
  // Unfinished and untaken lines are discarded.
  for (const Entry& entry : entries_) out.push_back(entry.handle);
  entries_.clear();
  return out;
}

}  // namespace corvanth::os
