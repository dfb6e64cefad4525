// The single-instance guard on POSIX: a lock file decides who is first, and a
// Unix socket beside it carries knocks. Both live in a private folder of this
// user, so no other user can plant or reach them.
//
// A knock is "corvanth-second-start\n<folder>\n" followed by the end of the
// client's stream (shutdown of its write side); the end marks a complete
// knock, so the folder may hold newlines. The listener thread serves every
// connection in one poll() loop: each has one overall deadline, at most
// `waiting` are read at once (the longest waiting is closed to make room),
// and a knock over `knock_bytes` is refused.
#include "os/single_instance.h"
#include "os/single_instance_knock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "os/thread_name.h"

namespace corvanth::os {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAnswer = kKnockAnswer;
constexpr int kAcceptsPerRound = 64;  // then serve the connections already held

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string error_text() { return std::strerror(errno); }

// Milliseconds left until `deadline` for poll(), rounded up so a wait never ends early.
int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

bool wait_fd(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms_until(deadline));
    if (r > 0) return true;
    if (r == 0) {
      if (Clock::now() >= deadline) return false;
      continue;  // the wait was capped below the deadline
    }
    if (errno != EINTR) return false;
  }
}

bool make_address(const std::filesystem::path& socket_path, sockaddr_un& address) {
  const std::string& p = socket_path.native();
  if (p.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Knocks once at the running instance; true once it has answered.
bool knock(const sockaddr_un& address, std::string_view text, Clock::time_point deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  // A full backlog answers EAGAIN at once rather than waiting: the caller tries again.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  while (!text.empty()) {
    ssize_t n = ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_fd(fd.get(), POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  if (::shutdown(fd.get(), SHUT_WR) != 0) return false;
  std::string answer;
  char buffer[16];
  while (answer.size() < kAnswer.size()) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      if (!wait_fd(fd.get(), POLLIN, deadline)) return false;
    } else {
      return false;
    }
  }
  return answer == kAnswer;
}

// One client of the listener, until its knock is complete or it is dropped.
struct Connection {
  Fd fd;
  std::string data;
  Clock::time_point deadline;
};

class PosixSingleInstance final : public SingleInstance {
 public:
  PosixSingleInstance(Fd lock, Fd listener, std::filesystem::path socket_path, const Limits& limits)
      : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)), limits_(limits) {}

  ~PosixSingleInstance() override {
    if (thread_.joinable()) {
      const char byte = 0;
      [[maybe_unused]] auto written = ::write(wake_write_.get(), &byte, 1);
      thread_.join();
    }
    listener_.reset();
    // Still under the lock, so this is our socket and not a newer instance's.
    ::unlink(socket_path_.c_str());
    lock_.reset();  // releases the lock
  }

  void listen(std::function<void(std::string working_folder)> on_second_start) override {
    if (thread_.joinable()) return;
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_read_ = Fd(wake[0]);
    wake_write_ = Fd(wake[1]);
    thread_ = std::thread([this, callback = std::move(on_second_start)] {
      name_this_thread("corvanth-instance");
      serve(callback);
    });
  }

 private:
  enum class Step { Keep, Done };

  // Reads what `c` has sent; a knock is complete at the end of its stream.
  Step step(Connection& c, const std::function<void(std::string)>& on_second_start) {
    char buffer[16 * 1024];
    for (;;) {
      std::size_t room = limits_.knock_bytes + 1 - c.data.size();  // one byte over the cap tells it is too long
      ssize_t n = ::recv(c.fd.get(), buffer, std::min(room, sizeof buffer), 0);
      if (n > 0) {
        c.data.append(buffer, static_cast<std::size_t>(n));
        if (c.data.size() > limits_.knock_bytes) return Step::Done;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Keep;
      if (n < 0) return Step::Done;
      std::optional<std::string> folder = folder_of(c.data);
      if (folder) {
        [[maybe_unused]] auto sent = ::send(c.fd.get(), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        c.fd.reset();
        on_second_start(std::move(*folder));
      }
      return Step::Done;
    }
  }

  void serve(const std::function<void(std::string)>& on_second_start) {
    std::vector<Connection> connections;  // oldest first, so deadlines ascend too
    std::vector<pollfd> fds;
    Clock::time_point listener_resumes{};  // after running out of descriptors
    for (;;) {
      const bool listening = Clock::now() >= listener_resumes;
      fds.assign({{wake_read_.get(), POLLIN, 0}, {listening ? listener_.get() : -1, POLLIN, 0}});
      for (const Connection& c : connections) fds.push_back({c.fd.get(), POLLIN, 0});
      Clock::time_point wake_at = Clock::time_point::max();
      if (!connections.empty()) wake_at = connections.front().deadline;
      if (!listening) wake_at = std::min(wake_at, listener_resumes);
      int timeout = wake_at == Clock::time_point::max() ? -1 : ms_until(wake_at);
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;  // asked to stop

      for (std::size_t i = 0; i < connections.size(); ++i) {
        if (fds[i + 2].revents == 0) continue;
        if (step(connections[i], on_second_start) == Step::Done) connections[i].fd.reset();
      }
      const auto now = Clock::now();
      std::erase_if(connections, [now](const Connection& c) { return !c.fd || c.deadline <= now; });

      if (fds[1].revents & POLLIN) accept_some(connections, listener_resumes, on_second_start);
    }
  }

  void accept_some(std::vector<Connection>& connections, Clock::time_point& listener_resumes,
                   const std::function<void(std::string)>& on_second_start) {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
      int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Free a descriptor when we hold one, else rest the listener rather than spin.
          if (!connections.empty()) {
            connections.erase(connections.begin());
            continue;
          }
          listener_resumes = Clock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      Connection c{Fd(fd), {}, Clock::now() + limits_.deadline};
      // A knock often arrives whole before we accept it: serve it without taking a place.
      if (step(c, on_second_start) == Step::Done) continue;
      if (connections.size() >= std::max<std::size_t>(limits_.waiting, 1)) connections.erase(connections.begin());
      connections.push_back(std::move(c));
    }
  }

  Fd lock_;
  Fd listener_;
  Fd wake_read_;
  Fd wake_write_;
  std::filesystem::path socket_path_;
  Limits limits_;
  std::thread thread_;
};

}  // namespace

std::filesystem::path runtime_folder(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / std::string(identifier);
  return std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
}

std::string current_working_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

SingleInstance::Outcome acquire_single_instance(std::string_view identifier, const std::string& working_folder) {
  return acquire_single_instance_at(runtime_folder(identifier).string(), working_folder);
}

SingleInstance::Outcome acquire_single_instance_at(const std::string& place, const std::string& working_folder,
                                                   const SingleInstance::Limits& limits) {
  using Failed = SingleInstance::Failed;
  const std::filesystem::path folder(place);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Failed{"can't make " + place + ": " + error_text()};
  struct stat info;
  // Only a private folder of our own: another user must not be able to plant the socket.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0)
    return Failed{place + " is not a private folder of this user"};

  const std::filesystem::path lock_path = folder / "instance.lock";
  const std::filesystem::path socket_path = folder / "instance.sock";
  sockaddr_un address;
  if (!make_address(socket_path, address)) return Failed{"the socket path is too long: " + socket_path.string()};
  const std::string knock_message = knock_text(working_folder);

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return Failed{"can't open " + lock_path.string() + ": " + error_text()};

  // The first instance may still be starting (lock held, socket not yet
  // listening) or busy: keep knocking until our patience runs out.
  const auto deadline = Clock::now() + limits.patience;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (knock_message.size() > limits.knock_bytes)
      return Failed{"Corvanth is already running, and the working folder is too long to hand over"};
    if (knock(address, knock_message, deadline)) return SingleInstance::HandedOver{};
    if (Clock::now() >= deadline) return Failed{"Corvanth is already running but did not answer"};
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - Clock::now()));
  }

  ::unlink(socket_path.c_str());  // left by an instance that crashed; we hold the lock now
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0)
    return Failed{"can't listen on " + socket_path.string() + ": " + error_text()};
  return std::make_unique<PosixSingleInstance>(std::move(lock), std::move(listener), socket_path, limits);
}

}  // namespace corvanth::os
