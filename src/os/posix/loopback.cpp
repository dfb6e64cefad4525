// The sign-in's loopback listener on POSIX sockets. The port is bound without
// SO_REUSEPORT, so no other socket can listen on it beside ours; SO_REUSEADDR
// only lets a new attempt bind while the last one's closed connections are in
// TIME_WAIT (Linux never lets it share a port that someone listens on).
#include "os/loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanth::os {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string system_text(int error) { return std::strerror(error); }

class SocketConnection final : public LoopbackConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}

  std::string read_line(std::size_t max_bytes, std::chrono::milliseconds per_read,
                        std::chrono::steady_clock::time_point deadline) override {
    std::string line;
    char buffer[1024];
    while (line.size() < max_bytes) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, per_read).count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const std::size_t want = std::min(sizeof buffer, max_bytes - line.size());
      const ssize_t got = ::recv(fd_.get(), buffer, want, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(got)));
      if (end) {
        line.append(buffer, static_cast<std::size_t>(end - buffer + 1));
        break;
      }
      line.append(buffer, static_cast<std::size_t>(got));
    }
    return line;
  }

  void write_all(std::string_view bytes) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!bytes.empty() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_.get(), POLLOUT, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

 private:
  Fd fd_;
};

class SocketListener final : public LoopbackListener {
 public:
  explicit SocketListener(int fd) : fd_(fd) {}

  Accepted accept() override {
    for (;;) {
      const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return std::unique_ptr<LoopbackConnection>(std::make_unique<SocketConnection>(fd));
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return NoneWaiting{};
      return ListenerFault{system_text(errno)};
    }
  }

 private:
  Fd fd_;
};

class SocketLoopback final : public Loopback {
 public:
  std::variant<std::unique_ptr<LoopbackListener>, std::string> listen(std::uint16_t port) override {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return system_text(errno);
    auto listener = std::make_unique<SocketListener>(fd);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return system_text(errno);
    if (::listen(fd, 16) != 0) return system_text(errno);
    return std::unique_ptr<LoopbackListener>(std::move(listener));
  }
};

}  // namespace

Loopback& system_loopback() {
  static SocketLoopback loopback;
  return loopback;
}

}  // namespace corvanth::os
