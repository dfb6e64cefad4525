#pragma once
// One running instance per user. The first start holds a lock file and listens
// on a Unix socket beside it; a later start finds the lock held, tells the
// first instance through the socket, and ends.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace corvanth {

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The socket to watch for second starts (readable when one knocks).
  int listen_fd() const { return listen_fd_; }
  // Takes one knock: answers the working folder the second start sent, or
  // nothing when the connection was not a well-formed knock.
  std::optional<std::string> accept_second_start();

  struct HandedOver {};  // another instance runs and was told of this start
  struct Failed {
    std::string reason;
  };
  using Outcome = std::variant<std::unique_ptr<SingleInstance>, HandedOver, Failed>;

  // `folder` holds the lock and the socket; it is made (mode 0700) when missing.
  static Outcome acquire(const std::filesystem::path& folder, const std::string& working_folder);

  // $XDG_RUNTIME_DIR/<identifier>, else /tmp/<identifier>-<uid>.
  static std::filesystem::path default_folder();

 private:
  SingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_;
  int listen_fd_;
};

}  // namespace corvanth
