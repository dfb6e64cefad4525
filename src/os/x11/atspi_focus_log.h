#pragma once
// The focus changes the accessibility bus reports, kept as they arrive: for
// each application (its unique bus name) the elements that last took the
// focus, newest first. A read asks these first instead of walking the tree
// (an application's document may hold its focused paragraph where no walk
// goes), and checks each one's states before it trusts it.
//
// Bounded: kMaxApplications applications (the one heard from longest ago is
// forgotten first), kPerApplication elements each, and names and paths of
// a sane length (longer ones are ignored).
//
// Threads: any. Events are noted on GDBus's worker thread and read by the
// read threads; every call takes a short lock.
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth::os::x11 {

class FocusLog {
 public:
  static constexpr std::size_t kMaxApplications = 64;
  static constexpr std::size_t kPerApplication = 8;
  static constexpr std::size_t kMaxNameBytes = 255;
  static constexpr std::size_t kMaxPathBytes = 1024;

  // `path` of application `bus` took the focus, or lost it.
  void gained(std::string_view bus, std::string_view path);
  void lost(std::string_view bus, std::string_view path);
  // The application left the bus.
  void forget(std::string_view bus);

  // The applications heard from, the latest first.
  std::vector<std::string> applications() const;
  // The elements of `bus` that took the focus and have not lost it since,
  // the latest first.
  std::vector<std::string> recent(std::string_view bus) const;

 private:
  struct Application {
    std::string bus;
    std::deque<std::string> paths;  // the latest first
  };
  mutable std::mutex lock_;
  std::list<Application> applications_;  // the latest first
};

}  // namespace corvanth::os::x11
