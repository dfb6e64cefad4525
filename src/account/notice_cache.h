#pragma once
// The last privacy notice the account service sent, a managed state for the
// whole run: one slot tied to the sign-in session's serial, behind its own
// lock, which is held only to copy or replace the slot (never across a
// request, never together with the Auth lock).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace corvanth {

struct Notice {
  bool accepted = false;
  std::uint32_t version = 0;
  std::optional<std::uint32_t> accepted_version;
  std::optional<std::string> accepted_at;
  bool operator==(const Notice&) const = default;
};

class NoticeCache {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds kFresh{21600};

  void store_notice(std::uint64_t serial, const Notice& notice, time_point moment) {
    std::lock_guard hold(lock_);
    slot_ = Slot{notice, moment, serial};
  }
  // The kept notice of this session, of any age, accepted or not.
  std::optional<Notice> last_notice(std::uint64_t serial) {
    std::lock_guard hold(lock_);
    if (!slot_ || slot_->serial != serial) return std::nullopt;
    return slot_->notice;
  }
  // The kept notice of this session when it is accepted and under six hours old.
  std::optional<Notice> fresh_notice(std::uint64_t serial, time_point now) {
    std::lock_guard hold(lock_);
    if (!slot_ || slot_->serial != serial || !slot_->notice.accepted || !(now < slot_->moment + kFresh))
      return std::nullopt;
    return slot_->notice;
  }

 private:
  struct Slot {
    Notice notice;
    time_point moment;
    std::uint64_t serial = 0;
  };
  std::mutex lock_;
  std::optional<Slot> slot_;
};

}  // namespace corvanth
