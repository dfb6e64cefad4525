#pragma once
// A TCP listener on 127.0.0.1 for the browser sign-in's redirect: bound
// exclusively (no other socket may share the port while it is held), polled
// without blocking, and connections read with deadlines so that a client that
// trickles bytes cannot hold the sign-in. Any thread; one owner each.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace corvanth::os {

class LoopbackConnection {
 public:
  virtual ~LoopbackConnection() = default;
  // Reads up to and including the first line feed, at most `max_bytes`
  // bytes. Each single read waits at most `per_read`, and the whole line
  // ends at `deadline`; a fault, the end of the stream or a time limit ends
  // the line where it stands (what was read so far is answered).
  virtual std::string read_line(std::size_t max_bytes, std::chrono::milliseconds per_read,
                                std::chrono::steady_clock::time_point deadline) = 0;
  // Writes everything, with a bound on the time; failures are ignored.
  virtual void write_all(std::string_view bytes) = 0;
};

struct NoneWaiting {};
// An accept fault, in the system's words.
struct ListenerFault {
  std::string reason;
};
using Accepted = std::variant<std::unique_ptr<LoopbackConnection>, NoneWaiting, ListenerFault>;

class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;  // closes the socket
  // Never blocks.
  virtual Accepted accept() = 0;
};

class Loopback {
 public:
  virtual ~Loopback() = default;
  // A non-blocking listener on 127.0.0.1:port, or the system's description
  // of why it cannot be bound (held by anyone, ourselves included).
  virtual std::variant<std::unique_ptr<LoopbackListener>, std::string> listen(std::uint16_t port) = 0;
};

Loopback& system_loopback();

}  // namespace corvanth::os
