// Updates beside the running executable: written there, renamed over it.
#include "os/self_update.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace corvanth::os {

namespace {

// Stages an update as a temporary file in the running executable's own folder, then renames it
// over the executable. A staged file comes from create, or from open_kept once keep_as has given
// it a lasting name; install accepts either and puts it at the executable's path, and restart then
// runs that path. These steps share one executable path and folder, found at construction. Small
// notes live in the same folder and are replaced whole by rename.
constexpr std::string_view kPartPrefix = ".corvanth-update-";
constexpr std::string_view kPartSuffix = ".part";

std::string error_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string running_executable() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// "/opt/app/tool" gives "/opt/app", "/tool" gives "/", and a name without a slash gives ".".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool plain_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// Makes a rename itself last through a crash, which syncing the file's contents doesn't cover.
// Errors go unreported because the rename has already taken effect.
void sync_folder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Owns the descriptor but not the name: destruction closes the file and leaves it on disk until
// discard or remove_leftovers unlinks it.
class PosixStagedFile final : public StagedFile {
 public:
  PosixStagedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixStagedFile() override {
    if (fd_ >= 0) close(fd_);
  }
  std::string path() const override { return path_; }
  bool append(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t wrote = write(fd_, bytes.data(), bytes.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
      size_ += static_cast<std::uint64_t>(wrote);
    }
    return true;
  }
  std::uint64_t size() const override { return size_; }
  bool sync() override { return fd_ >= 0 && fsync(fd_) == 0; }
  std::optional<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    while (true) {
      const ssize_t got = pread(fd_, buffer, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::nullopt;
      return static_cast<std::size_t>(got);
    }
  }
  bool keep_as(std::string_view name) override {
    if (!plain_name(name) || discarded_) return false;
    const std::string target = folder_of(path_) + "/" + std::string(name);
    if (rename(path_.c_str(), target.c_str()) != 0) return false;
    // discard and install go by path_, so it must follow the rename.
    path_ = target;
    sync_folder(folder_of(path_));
    return true;
  }
  void discard() override {
    if (discarded_) return;
    discarded_ = true;
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  // Once installed: a file still open for writing cannot be run (ETXTBSY).
  void close_handle() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
  std::uint64_t size_ = 0;
  bool discarded_ = false;
};

class PosixSelfUpdate final : public SelfUpdate {
 public:
  // Found before install can run: after its rename, /proc/self/exe leads to the replaced file,
  // whose path the kernel marks as deleted.
  PosixSelfUpdate() : executable_(running_executable()), folder_(folder_of(executable_)) {}

  UpdatePlace place() override {
    // Replacing a file by rename needs write permission on its folder, not on the file, so the
    // folder is what is tested.
    if (executable_.empty() || access(folder_.c_str(), W_OK) != 0) return UpdatePlace::ReadOnly;
    return UpdatePlace::Updatable;
  }

  std::variant<std::unique_ptr<StagedFile>, std::string> create() override {
    if (executable_.empty()) return std::string("the running program's file is unknown");
    // mkostemps fills in the six X's inside this string, so afterwards it holds the real path. The
    // prefix and suffix are what remove_leftovers looks for.
    std::string name = folder_ + "/" + std::string(kPartPrefix) + "XXXXXX" + std::string(kPartSuffix);
    // mkostemps creates the file exclusively, readable and writable by the user alone.
    const int fd = mkostemps(name.data(), static_cast<int>(kPartSuffix.size()), O_CLOEXEC);
    if (fd < 0) return error_text("could not create the update file");
    return std::unique_ptr<StagedFile>(new PosixStagedFile(fd, name));
  }

  std::unique_ptr<StagedFile> open_kept(std::string_view name) override {
    if (!plain_name(name)) return nullptr;
    const std::string path = folder_ + "/" + std::string(name);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    struct stat facts {};
    // Checks the opened file rather than its name, so a later swap of the name can't change what
    // was checked. The read-only descriptor still serves read_at and install, but append fails on
    // it.
    if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid != geteuid()) {
      close(fd);
      return nullptr;
    }
    return std::unique_ptr<StagedFile>(new PosixStagedFile(fd, path));
  }

  bool write_note(std::string_view name, std::string_view text) override {
    if (!plain_name(name)) return false;
    const std::string path = folder_ + "/" + std::string(name);
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    PosixStagedFile file(fd, temporary);
    // The sync must come before the rename, or a crash could leave the note's name on incomplete
    // contents.
    if (!file.append(text) || !file.sync() || rename(temporary.c_str(), path.c_str()) != 0) {
      unlink(temporary.c_str());
      return false;
    }
    return true;
  }

  std::optional<std::string> read_note(std::string_view name, std::size_t limit) override {
    auto file = open_kept(name);
    if (!file) return std::nullopt;
    // The extra byte tells a full note from one that is too long: with a limit of 10, a 10-byte
    // file is returned, while an 11-byte one fills the buffer and is refused rather than cut.
    std::string text(limit + 1, '\0');
    std::size_t have = 0;
    while (have < text.size()) {
      auto got = file->read_at(have, text.data() + have, text.size() - have);
      if (!got) return std::nullopt;
      if (*got == 0) break;
      have += *got;
    }
    if (have > limit) return std::nullopt;
    text.resize(have);
    return text;
  }

  void remove(std::string_view name) override {
    if (plain_name(name)) unlink((folder_ + "/" + std::string(name)).c_str());
  }

  void remove_leftovers() override {
    DIR* folder = opendir(folder_.c_str());
    if (!folder) return;
    while (dirent* entry = readdir(folder)) {
      const std::string_view name = entry->d_name;
      // Goes by name alone, so a file from create that is still staged under its first name would
      // be removed too.
      if (name.starts_with(kPartPrefix) && name.ends_with(kPartSuffix)) unlinkat(dirfd(folder), entry->d_name, 0);
    }
    closedir(folder);
  }

  std::optional<std::string> install(StagedFile& staged, std::string_view) override {
    auto* file = dynamic_cast<PosixStagedFile*>(&staged);
    if (!file) return std::string("the update file is not one of ours");
    struct stat held {}, named {}, running {};
    if (fstat(file->fd(), &held) != 0) return error_text("could not read the update file");
    // The name must still lead to the file that was checked.
    if (lstat(file->path().c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
      return std::string("the update file changed after it was checked");
    if (stat(executable_.c_str(), &running) != 0) return error_text("could not read the running program's file");
    // The staged file was created with mode 0600, so it takes the running program's permissions,
    // such as 0755. The mask leaves out the setuid, setgid and sticky bits.
    if (fchmod(file->fd(), running.st_mode & 0777) != 0) return error_text("could not make the update runnable");
    if (fsync(file->fd()) != 0) return error_text("could not write the update to the disk");
    if (rename(file->path().c_str(), executable_.c_str()) != 0) return error_text("could not put the update in place");
    sync_folder(folder_);
    file->close_handle();
    return std::nullopt;
  }

  std::string restart() override {
    if (executable_.empty()) return "the running program's file is unknown";
    char* const arguments[] = {executable_.data(), nullptr};
    // Our standard error may live off fd 2 while the processes we start get
    // /dev/null there; the new version gets the terminal back on fd 2.
    std::fflush(stderr);
    const int ours = fileno(stderr);
    // Keeps a copy of the present fd 2 to put back if execv fails; being close-on-exec, it
    // vanishes if execv succeeds. The fd 2 made by dup2 lacks that flag, so the new version
    // inherits it.
    const int kept = ours != STDERR_FILENO ? fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3) : -1;
    if (kept >= 0) dup2(ours, STDERR_FILENO);
    execv(executable_.c_str(), arguments);
    // Reached only when execv fails. The text is taken first because dup2 and close may change
    // errno.
    const std::string failed = error_text("could not start the new version");
    if (kept >= 0) {
      dup2(kept, STDERR_FILENO);
      close(kept);
    }
    return failed;
  }

 private:
  std::string executable_;
  std::string folder_;
};

}  // namespace

SelfUpdate& system_self_update() {
  static PosixSelfUpdate self_update;
  return self_update;
}

}  // namespace corvanth::os
