// The sign-in's loopback listener on POSIX sockets. The port is bound without
// SO_REUSEPORT, so no other socket can listen on it beside ours; SO_REUSEADDR
// only lets a new attempt bind while the last one's closed connections are in
// TIME_WAIT (Linux never lets it share a port that someone listens on).
// Every socket is non-blocking, and one poll() watches the listening socket
// and every connection being read.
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

#include <vector>

#include "os/loopback_lines.h"

namespace corvanth::os {

namespace {

using Clock = std::chrono::steady_clock;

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

int milliseconds_until(Clock::time_point at, Clock::time_point now) {
  if (at <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
  return static_cast<int>(std::min<long long>(left, 60000));
}

class SocketConnection final : public LoopbackConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}

  void write_all(std::string_view bytes) override {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!bytes.empty()) {
      const auto now = Clock::now();
      if (now >= deadline) return;
      pollfd p{fd_.get(), POLLOUT, 0};
      const int ready = ::poll(&p, 1, milliseconds_until(deadline, now));
      if (ready < 0 && errno != EINTR) return;
      if (ready <= 0) continue;
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

 private:
  Fd fd_;
};

class SocketListener final : public LoopbackListener {
 public:
  SocketListener(int fd, LoopbackLimits limits) : fd_(fd), lines_(limits) {}

  ~SocketListener() override {
    for (PendingLines::Handle handle : lines_.take_all()) ::close(static_cast<int>(handle));
  }

  Waited next(std::chrono::milliseconds wait) override {
    const auto until = Clock::now() + wait;
    bool looked = false;  // what has come is looked at once even when not waiting
    for (;;) {
      if (auto done = lines_.take()) {
        return LoopbackRequest{std::move(done->second),
                               std::make_unique<SocketConnection>(static_cast<int>(done->first))};
      }
      const auto now = Clock::now();
      if (looked && now >= until) return NoneWaiting{};
      looked = true;
      auto wake = until;
      if (auto deadline = lines_.next_deadline()) wake = std::min(wake, *deadline);
      const bool starved = now < starved_until_;
      if (starved) wake = std::min(wake, starved_until_);
      std::vector<pollfd> watched;
      watched.push_back({fd_.get(), static_cast<short>(starved ? 0 : POLLIN), 0});
      for (PendingLines::Handle handle : lines_.reading()) watched.push_back({static_cast<int>(handle), POLLIN, 0});
      const int ready = ::poll(watched.data(), watched.size(), milliseconds_until(wake, now));
      if (ready < 0 && errno != EINTR) return ListenerFault{system_text(errno)};
      if (ready > 0) {
        if (watched[0].revents & (POLLERR | POLLNVAL)) return ListenerFault{system_text(socket_error())};
        if (watched[0].revents & POLLIN) {
          if (auto fault = accept_waiting()) return ListenerFault{*fault};
        }
        for (std::size_t i = 1; i < watched.size(); ++i)
          if (watched[i].revents) read_from(watched[i].fd);
      }
      lines_.expire(Clock::now());
    }
  }

 private:
  int socket_error() const {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    return error == 0 ? EIO : error;
  }

  // Takes every connection that is waiting; a fault of the listening socket
  // itself is answered.
  std::optional<std::string> accept_waiting() {
    for (;;) {
      const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (auto dropped = lines_.add(static_cast<PendingLines::Handle>(fd), Clock::now()))
          ::close(static_cast<int>(*dropped));
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      // Out of descriptors or memory: the oldest connection gives way, as it
      // would to a newcomer over the bound. With none to close, the newcomer
      // waits in the queue, and the listening socket is looked at again a
      // little later rather than in a busy loop.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        if (auto dropped = lines_.drop_oldest()) {
          ::close(static_cast<int>(*dropped));
          continue;
        }
        starved_until_ = Clock::now() + std::chrono::milliseconds(100);
        return std::nullopt;
      }
      return system_text(errno);
    }
  }

  void read_from(int fd) {
    const auto handle = static_cast<PendingLines::Handle>(fd);
    char buffer[4096];
    for (;;) {
      const std::size_t room = lines_.room(handle);
      if (room == 0) return;
      const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, room), 0);
      if (got > 0) {
        lines_.received(handle, std::string_view(buffer, static_cast<std::size_t>(got)), Clock::now());
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      lines_.ended(handle);  // the end of its stream, or a fault: what came is its line
      return;
    }
  }

  Fd fd_;
  PendingLines lines_;
  Clock::time_point starved_until_{};  // no descriptor was left for the last newcomer
};

class SocketLoopback final : public Loopback {
 public:
  std::variant<std::unique_ptr<LoopbackListener>, std::string> listen(std::uint16_t port,
                                                                       LoopbackLimits limits) override {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return system_text(errno);
    auto listener = std::make_unique<SocketListener>(fd, limits);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return system_text(errno);
    // A long queue: a burst of local clients must not make the browser's
    // connection wait for the kernel to try again.
    if (::listen(fd, SOMAXCONN) != 0) return system_text(errno);
    return std::unique_ptr<LoopbackListener>(std::move(listener));
  }

  std::optional<std::string> ask(std::uint16_t port, std::string_view request, std::chrono::milliseconds wait,
                                 std::size_t max_bytes) override {
    const auto deadline = Clock::now() + wait;
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      if (errno != EINPROGRESS) return std::nullopt;
      pollfd p{fd.get(), POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      if (::poll(&p, 1, milliseconds_until(deadline, Clock::now())) <= 0 ||
          ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return std::nullopt;
    }
    std::string answer;
    while (!request.empty()) {
      pollfd p{fd.get(), POLLOUT, 0};
      if (::poll(&p, 1, milliseconds_until(deadline, Clock::now())) <= 0) return answer;
      const ssize_t sent = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent <= 0) return answer;
      request.remove_prefix(static_cast<std::size_t>(sent));
    }
    char buffer[4096];
    while (answer.size() < max_bytes) {
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, milliseconds_until(deadline, Clock::now())) <= 0) break;
      const ssize_t got = ::recv(fd.get(), buffer, std::min(sizeof buffer, max_bytes - answer.size()), 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
  }
};

}  // namespace

Loopback& system_loopback() {
  static SocketLoopback loopback;
  return loopback;
}

}  // namespace corvanth::os
