#pragma once
// Permission tests under the superuser, which is how CI runs them: root
// writes through read-only files and folders, so for the length of a scope
// the whole process acts as the unprivileged user nobody (65534). The
// scratch folder is handed to nobody first so that the test can still work
// in it. For any other user nothing changes.
//
// Only the effective user and group change (the real ones stay root), so
// the scope can end by becoming root again. Make it on the test's thread
// while no other thread of the test touches files.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace corvanth::testing_support {

class ActingAsNobody {
 public:
  static constexpr uid_t kNobody = 65534;

  explicit ActingAsNobody(const std::filesystem::path& scratch) {
    if (::geteuid() != 0) return;
    hand_over(scratch);
    groups_.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
    if (::getgroups(static_cast<int>(groups_.size()), groups_.data()) < 0) throw std::runtime_error("getgroups");
    group_ = ::getegid();
    acting_ = true;
    if (::setgroups(0, nullptr) != 0 || ::setegid(kNobody) != 0 || ::seteuid(kNobody) != 0) {
      restore();
      throw std::runtime_error("could not act as nobody");
    }
    // Without this check a test that expects "Permission denied" would pass
    // for the wrong reason when nobody cannot even reach the scratch folder
    // (a temporary folder under a private home, say).
    if (::faccessat(AT_FDCWD, scratch.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) {
      restore();
      throw std::runtime_error("nobody cannot reach " + scratch.string());
    }
  }
  ~ActingAsNobody() { restore(); }
  ActingAsNobody(const ActingAsNobody&) = delete;
  ActingAsNobody& operator=(const ActingAsNobody&) = delete;

 private:
  // The folder and everything in it become nobody's; links themselves, not
  // what they point to.
  static void hand_over(const std::filesystem::path& scratch) {
    auto give = [](const std::filesystem::path& path) {
      if (::lchown(path.c_str(), kNobody, kNobody) != 0)
        throw std::system_error(errno, std::generic_category(), "lchown " + path.string());
    };
    give(scratch);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch)) give(entry.path());
  }

  void restore() {
    if (!acting_) return;
    if (::geteuid() != 0 && (::seteuid(0) != 0)) fail();
    if (::setegid(group_) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0) fail();
    acting_ = false;
  }

  // Going on as nobody would fail every later test in the process for no
  // reason of its own.
  [[noreturn]] static void fail() {
    std::fprintf(stderr, "ActingAsNobody: could not become root again\n");
    std::abort();
  }

  bool acting_ = false;
  gid_t group_ = 0;
  std::vector<gid_t> groups_;
};

}  // namespace corvanth::testing_support
