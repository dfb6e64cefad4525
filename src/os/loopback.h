#pragma once
// A TCP listener on 127.0.0.1 for the browser sign-in's redirect: bound
// exclusively (no other socket may share the port while it is held), and
// reading many connections' request lines at once, each with its deadlines,
// so that local clients which connect and send nothing, or trickle bytes,
// can neither hold the sign-in nor keep the real callback waiting. One owner
// per listener; any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvanth::os {

struct LoopbackLimits {
  std::size_t max_line = 8192;                       // bytes of a request line, its line feed included
  std::chrono::milliseconds quiet{2000};             // the longest wait for a connection's next bytes
  std::chrono::milliseconds per_connection{3000};    // in all, from accept to the line
  // Connections read at once (and answered later); when one more comes, the
  // oldest is closed unanswered, so a flood cannot keep a newcomer out.
  std::size_t max_connections = 256;
};

class LoopbackConnection {
 public:
  virtual ~LoopbackConnection() = default;  // closes it
  // Writes everything, with a bound on the time; failures are ignored.
  virtual void write_all(std::string_view bytes) = 0;
};

// A connection whose request line is in: up to and including its first line
// feed, or what came before a limit (length, quiet, deadline) or the end of
// its stream cut it short (empty when nothing came).
struct LoopbackRequest {
  std::string line;
  std::unique_ptr<LoopbackConnection> connection;
};
struct NoneWaiting {};
// A fault of the listening socket itself, in the system's words.
struct ListenerFault {
  std::string reason;
};
using Waited = std::variant<LoopbackRequest, NoneWaiting, ListenerFault>;

class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;  // closes the socket and every connection still being read
  // Accepts and reads what has come, and waits at most `wait` (0: not at
  // all) for a connection's request line to be in; answers the first one,
  // oldest first.
  virtual Waited next(std::chrono::milliseconds wait) = 0;
};

class Loopback {
 public:
  virtual ~Loopback() = default;
  // A listener on 127.0.0.1:port, or the system's description of why it
  // cannot be bound (held by anyone, ourselves included).
  virtual std::variant<std::unique_ptr<LoopbackListener>, std::string> listen(std::uint16_t port,
                                                                               LoopbackLimits limits = {}) = 0;
  // What holds 127.0.0.1:port when listen could not bind it: the start of
  // its answer to `request` (at most `max_bytes`, whatever came within
  // `wait`; empty when it answered nothing), or nothing when no one accepts
  // a connection there.
  virtual std::optional<std::string> ask(std::uint16_t port, std::string_view request, std::chrono::milliseconds wait,
                                         std::size_t max_bytes) = 0;
};

Loopback& system_loopback();

}  // namespace corvanth::os
