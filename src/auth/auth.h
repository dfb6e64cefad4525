#pragma once
// The sign-in state, a managed state for the whole run: the session in
// memory, the busy flag of a browser sign-in, and what keeps the stored
// refresh token and the session in step.
//
// Locks: `lock` guards `session` and is held only to read or swap it, never
// across a request or a credential-store call, so the main thread (which
// reads the account and signs out) never waits for the network. `store_lock`
// is held across a token refresh and across every write of the stored
// refresh token together with the session swap that goes with it; the main
// thread never takes it. Order: store_lock, then lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace corvanth {

struct AuthSession {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> email;
  std::chrono::steady_clock::time_point expires_at;
  std::uint64_t serial = 0;
};

struct Auth {
  std::mutex lock;
  std::optional<AuthSession> session;
  // A browser sign-in is running.
  std::atomic<bool> busy{false};
  // Set by sign-out: a running browser sign-in ends without storing anything.
  std::atomic<bool> sign_in_cancelled{false};

  std::mutex store_lock;
  // Grows whenever a session is stored or dropped; a start-up restore that
  // sees it change while it waited for the service drops its own answer.
  std::atomic<std::uint64_t> epoch{0};
  // Serials start at 1 and never repeat within a run; a refresh keeps its serial.
  std::atomic<std::uint64_t> next_serial{1};
};

}  // namespace corvanth
