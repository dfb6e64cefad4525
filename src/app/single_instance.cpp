/*
 * Decides by a file lock whether this process is the first instance, and lets a later start
 * announce itself over a Unix socket. acquire tries the lock and, while another process holds it,
 * knocks at the socket until it is answered or time runs out. The lock holder replaces the socket
 * file, listens, and handles knocks through accept_second_start. The lock and not the socket file
 * says who is first, so its descriptor stays open as long as the SingleInstance lives.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/identity.h"

namespace corvanth {

namespace {

constexpr char kKnock[] = "corvanth-second-start\n";
constexpr char kAnswer[] = "ok\n";

bool make_address(const std::filesystem::path& socket_path, sockaddr_un& address) {
  std::string p = socket_path.string();
  // The path needs room for its terminating zero. Linux gives sun_path 108 bytes, so 107
  // characters fit and 108 are refused.
  if (p.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
  return true;
}

// Waits until `fd` is readable (or writable) for at most `ms` milliseconds.
bool wait_fd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  // A hang-up or an error also counts as ready; the read that follows then reports it.
  return r > 0;
}

// Returns all that was read, including bytes after the newline, and the limit counts those too.
// The timeout applies to each wait, not to the whole line. A timeout, a closed connection, a read
// error or too much data gives nothing.
std::optional<std::string> read_line(int fd, int timeout_ms, std::size_t limit) {
  std::string data;
  char buffer[512];
  while (data.find('\n') == std::string::npos) {
    if (!wait_fd(fd, POLLIN, timeout_ms)) return std::nullopt;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > limit) return std::nullopt;
  }
  return data;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // send may take only part of the text, so the loop drops what went out and sends the rest.
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Knocks at the running instance; true once it has answered.
bool knock(const std::filesystem::path& socket_path, const std::string& working_folder) {
  sockaddr_un address;
  if (!make_address(socket_path, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            write_all(fd, std::string(kKnock) + working_folder + "\n");
  if (ok) {
    // A connection can succeed while it merely waits in the listener's queue, so only the reply
    // proves that the other instance is handling knocks.
    auto answer = read_line(fd, 5000, 64);
    ok = answer && *answer == kAnswer;
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::filesystem::path SingleInstance::default_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to /tmp, where the user id in the name keeps
  // users' folders apart.
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / std::string(kIdentifier);
  return std::filesystem::path("/tmp") / (std::string(kIdentifier) + "-" + std::to_string(::getuid()));
}

SingleInstance::~SingleInstance() {
  // The socket closes before the lock is released, so the next start to get the lock doesn't find
  // this listener still open.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

SingleInstance::Outcome SingleInstance::acquire(const std::filesystem::path& folder,
                                                const std::string& working_folder) {
  // An existing folder is accepted here and checked below. mkdir makes only the last part of the
  // path, so a missing parent ends in Failed.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return Failed{"can't make " + folder.string() + ": " + std::strerror(errno)};
  // lstat doesn't follow a symbolic link, so a link to a folder is refused too. The mask 077
  // covers group and others: mode 0750 leaves 050 and fails, 0700 leaves 0 and passes.
  struct stat info;
  // Only a private folder of our own: another user must not be able to plant the socket.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0)
    return Failed{folder.string() + " is not a private folder of this user"};

  std::filesystem::path lock_path = folder / "instance.lock";
  std::filesystem::path socket_path = folder / "instance.sock";
  // O_CLOEXEC matters for the lock: a program started from this one would otherwise inherit the
  // descriptor and could keep the lock held after this process ends.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return Failed{"can't open " + lock_path.string() + ": " + std::strerror(errno)};

  // The first instance may still be starting (lock held, socket not yet
  // listening): keep knocking for a few seconds before giving up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    // Tried again before each knock, so if the first instance ends in the meantime, this start
    // takes its place.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) break;
    if (knock(socket_path, working_folder)) {
      ::close(lock_fd);
      return HandedOver{};
    }
    // Checked only between knocks. One knock may itself wait five seconds for its reply, so the
    // whole attempt can last longer than the deadline.
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(lock_fd);
      return Failed{"Corvanth is already running but did not answer"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  sockaddr_un address;
  if (!make_address(socket_path, address)) {
    ::close(lock_fd);
    return Failed{"the socket path is too long: " + socket_path.string()};
  }
  ::unlink(socket_path.c_str());  // left by an instance that crashed; we hold the lock now
  // Non-blocking, so accept_second_start returns nothing instead of hanging when no connection is
  // waiting.
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    // The reason is built before the descriptors are closed, since close may change errno.
    std::string reason = std::string("can't listen on ") + socket_path.string() + ": " + std::strerror(errno);
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return Failed{reason};
  }
  // The new object owns both descriptors from here on. The constructor is private, which rules out
  // make_unique.
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, listen_fd));
}

std::optional<std::string> SingleInstance::accept_second_start() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> folder;
  auto knock_line = read_line(fd, 1000, 64);
  if (knock_line && knock_line->rfind(kKnock, 0) == 0) {
    // sizeof counts the terminating zero: 23 - 1 = 22 characters are cut, the greeting with its
    // newline.
    std::string rest = knock_line->substr(sizeof kKnock - 1);
    if (rest.find('\n') == std::string::npos) {
      auto more = read_line(fd, 1000, 8192);
      if (more) rest += *more;
    }
    if (auto end = rest.find('\n'); end != std::string::npos) {
      folder = rest.substr(0, end);
      // The reply goes out only once a complete folder line is in hand. Without it, knock returns
      // false and the other start tries again until its deadline.
      write_all(fd, kAnswer);
    }
  }
  ::close(fd);
  return folder;
}

}  // namespace corvanth
