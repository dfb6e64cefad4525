#pragma once
// One running instance per user. The first start holds the guard and listens
// for later starts; a later start finds the guard held, "knocks" with
// "corvanth-second-start\n<working folder>\n" (the folder as UTF-8), waits for
// "ok\n", and ends. POSIX: a lock file and a Unix socket in a private folder;
// the knock ends where the stream ends, so a folder may hold any byte but NUL.
// Windows: a named mutex per user and session decides who is first, and a
// named pipe in message mode carries the knock.
//
// Threads: acquire() on any thread. listen() starts the thread
// "corvanth-instance", which accepts and reads knocks and calls back on
// itself; the caller posts on to its own main loop. Destruction stops that
// thread (it does not wait for slow clients) and releases the guard; it must
// not run while the callback waits for the destroying thread.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace corvanth::os {

class SingleInstance {
 public:
  struct HandedOver {};  // another instance runs and was told of this start
  struct Failed {
    std::string reason;
  };
  using Outcome = std::variant<std::unique_ptr<SingleInstance>, HandedOver, Failed>;

  // What the running instance grants one knock, and how long a later start
  // keeps trying to be heard.
  struct Limits {
    std::chrono::milliseconds deadline{2000};  // from connect to a complete knock
    std::size_t waiting = 16;                  // connections read at once; the longest waiting makes room
    std::size_t knock_bytes = 64 * 1024;       // a whole knock, header and newlines included
    std::chrono::milliseconds patience{5000};  // a later start's knocking, all tries together
  };

  virtual ~SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts the listener thread; `on_second_start` gets the working folder of
  // every complete, well-formed knock, on that thread. Later calls do nothing.
  virtual void listen(std::function<void(std::string working_folder)> on_second_start) = 0;

 protected:
  SingleInstance() = default;
};

// The program's guard, named by its identifier: POSIX keeps it in
// runtime_folder(identifier); Windows names the mutex and pipe after it.
SingleInstance::Outcome acquire_single_instance(std::string_view identifier, const std::string& working_folder);

// The guard at an explicit place (tests): POSIX, a folder (made mode 0700
// when missing; refused unless it is a private folder of this user); Windows,
// the name the mutex and the pipe are made from.
SingleInstance::Outcome acquire_single_instance_at(const std::string& place, const std::string& working_folder,
                                                   const SingleInstance::Limits& limits = {});

// This process's working folder as UTF-8; empty when it can't be read.
std::string current_working_folder();

#if !defined(_WIN32)
// $XDG_RUNTIME_DIR/<identifier>, else /tmp/<identifier>-<uid>.
std::filesystem::path runtime_folder(std::string_view identifier);
#endif

}  // namespace corvanth::os
