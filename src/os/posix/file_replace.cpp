// POSIX file replacement: a temporary file beside, fsync, rename, and an
// fsync of the folder so that the rename itself is on the disk.
#include "os/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

namespace corvanth::os {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Answers the error number of a failed close, 0 on success.
  int close() {
    if (fd_ < 0) return 0;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// A name no other writer in this or another process picks at the same time.
std::filesystem::path next_temporary(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  return temporary_beside(path, static_cast<std::uint64_t>(::getpid()), counter.fetch_add(1));
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Makes the rename itself survive a power cut; a folder that cannot be
// opened or flushed does not undo a rename that already happened.
void flush_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A settings folder holds a handful of entries; one that holds more than
// this is not searched to its end.
constexpr int kMostEntriesLookedAt = 10000;

// Creates `folder` and the missing folders above it, each 0700 (as the base
// folders of user data should be made); existing ones are left as they are.
std::optional<std::string> make_missing_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat facts {};
    if (::stat(at.c_str(), &facts) == 0) {
      if (!S_ISDIR(facts.st_mode)) return os_error_text(ENOTDIR);
      break;
    }
    if (errno != ENOENT) return os_error_text(errno);
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
  return std::nullopt;
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::optional<std::string> replace_file(const std::filesystem::path& given, std::string_view bytes) {
  // A linked file is rewritten where it really lives; the link stays. A
  // link that leads nowhere is not replaced by a file of ours: where it
  // should lead is the user's to say.
  std::filesystem::path path = given;
  struct stat link {};
  if (::lstat(given.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code broken;
    path = std::filesystem::canonical(given, broken);
    if (broken == std::errc::no_such_file_or_directory) return not_a_file_text("a link to nothing");
    if (broken) return os_error_text(broken);
  }
  // Renaming over a named pipe, a device or a folder would replace what is
  // no settings file at all; only a regular file is replaced.
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0) {
    if (S_ISFIFO(target.st_mode)) return not_a_file_text("a named pipe");
    if (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)) return not_a_file_text("a device");
    if (S_ISDIR(target.st_mode)) return not_a_file_text("a folder");
    if (S_ISSOCK(target.st_mode)) return not_a_file_text("a socket");
    if (!S_ISREG(target.st_mode)) return not_a_file_text("something other than a file");
  } else if (errno != ENOENT) {
    return os_error_text(errno);
  }
  // A file the user made read-only stays as it is, as it would for a write in
  // place. Asked for the identity that does the writing (the effective one).
  if (::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_EACCESS) == 0 &&
      ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return os_error_text(errno);
  const std::filesystem::path temporary = next_temporary(path);
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return os_error_text(errno);
  auto give_up = [&](int error_number) {
    fd.close();
    ::unlink(temporary.c_str());
    return os_error_text(error_number);
  };
  struct stat old {};
  // The owner's bits of an existing file stay; nobody else gets access.
  if (::stat(path.c_str(), &old) == 0 && ::fchmod(fd.get(), old.st_mode & 0700) != 0) return give_up(errno);
  if (int error_number = write_all(fd.get(), bytes)) return give_up(error_number);
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (int error_number = fd.close()) return give_up(error_number);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up(errno);
  flush_folder(path.parent_path());
  return std::nullopt;
}

std::optional<std::string> make_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  if (auto error = make_missing_folders(folder)) return error;
  struct stat facts {};
  if (::stat(folder.c_str(), &facts) != 0) return os_error_text(errno);
  // Only a folder of the user's own is tightened; a shared one is left as it is.
  if (facts.st_uid == ::geteuid() && (facts.st_mode & 077) != 0 && ::chmod(folder.c_str(), facts.st_mode & 0700) != 0)
    return os_error_text(errno);
  return std::nullopt;
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
  // Entries are looked at and removed relative to the folder's own
  // descriptor, without following links, so that nothing outside it is
  // touched; unlinkat without AT_REMOVEDIR never removes a folder.
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return;
  std::unique_ptr<DIR, DirectoryCloser> directory(::fdopendir(folder_fd));
  if (!directory) {
    ::close(folder_fd);
    return;
  }
  for (int seen = 0; seen < kMostEntriesLookedAt; ++seen) {
    const dirent* entry = ::readdir(directory.get());
    if (!entry) return;
    if (!is_temporary_name(entry->d_name)) continue;
    struct stat facts {};
    if (::fstatat(folder_fd, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode)) continue;
    ::unlinkat(folder_fd, entry->d_name, 0);
  }
}

}  // namespace corvanth::os
