// The single-instance guard on POSIX: who is first, the hand-over of the
// working folder, and the listener's limits against slow, idle, malformed or
// over-long clients. Each test has a private folder of its own; a second
// start is simply a second acquire in this process (flock locks belong to
// the open file, so it finds the guard held).
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/single_instance.h"

namespace {

using namespace std::chrono_literals;
using corvanth::os::SingleInstance;
namespace fs = std::filesystem;

constexpr auto kBoundedWait = 10s;  // only ever reached when the guard is broken
const std::string kHeader = "corvanth-second-start\n";

// What the first instance's callback heard, and on which threads.
class Heard {
 public:
  std::function<void(std::string)> callback() {
    return [this](std::string folder) {
      std::lock_guard lock(mutex_);
      folders_.push_back(std::move(folder));
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      thread_names_.emplace_back(name);
      changed_.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBoundedWait, [&] { return folders_.size() >= count; });
  }
  std::vector<std::string> folders() {
    std::lock_guard lock(mutex_);
    return folders_;
  }
  std::vector<std::string> thread_names() {
    std::lock_guard lock(mutex_);
    return thread_names_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> folders_;
  std::vector<std::string> thread_names_;
};

// A raw client of the guard's socket, for what a well-behaved second start never sends.
class Client {
 public:
  explicit Client(const fs::path& folder) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void end() { ::shutdown(fd_, SHUT_WR); }
  // Everything the guard sends until it closes (a reset counts as closing).
  // Nothing when it does not close within the bounded wait.
  std::optional<std::string> read_until_closed() {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + kBoundedWait;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return data;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }
  // Waits until the guard has read everything sent so far (Linux counts a
  // Unix socket's unread bytes on the sending side).
  bool wait_until_read() {
    auto deadline = std::chrono::steady_clock::now() + kBoundedWait;
    int unread = 0;
    while (::ioctl(fd_, SIOCOUTQ, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return unread == 0;
  }
  // True while the guard still holds the connection open (nothing to read, no end).
  bool held_open() {
    char byte;
    ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A client that sends one byte of a plausible knock every `pace`, never finishing.
class Trickler {
 public:
  Trickler(const fs::path& folder, std::chrono::milliseconds pace) : client_(folder) {
    thread_ = std::thread([this, pace] {
      const std::string text = kHeader + "/slow/" + std::string(60'000, 's');
      for (std::size_t i = 0; i < text.size() && !stop_; ++i) {
        if (!client_.send(text.substr(i, 1))) return;
        std::this_thread::sleep_for(pace);
      }
    });
  }
  ~Trickler() {
    stop_ = true;
    thread_.join();
  }
  Client& client() { return client_; }

 private:
  Client client_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/corvanth-guard-XXXXXX";  // short: socket paths are limited
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::unique_ptr<SingleInstance> start_first(const SingleInstance::Limits& limits = {}) {
    auto outcome = corvanth::os::acquire_single_instance_at(folder_.string(), "/first", limits);
    auto* instance = std::get_if<std::unique_ptr<SingleInstance>>(&outcome);
    if (!instance) return nullptr;
    (*instance)->listen(heard_.callback());
    return std::move(*instance);
  }
  SingleInstance::Outcome start_second(const std::string& working_folder, const SingleInstance::Limits& limits = {}) {
    return corvanth::os::acquire_single_instance_at(folder_.string(), working_folder, limits);
  }
  static bool handed_over(const SingleInstance::Outcome& outcome) {
    return std::holds_alternative<SingleInstance::HandedOver>(outcome);
  }

  Heard heard_;  // outlives every instance a test starts
  fs::path folder_;
};

TEST_F(SingleInstanceTest, FirstStartAcquiresAndMakesAMissingFolderPrivate) {
  fs::path missing = folder_ / "guard";
  auto outcome = corvanth::os::acquire_single_instance_at(missing.string(), "/");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SingleInstance>>(outcome));
  struct stat info;
  ASSERT_EQ(::lstat(missing.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SingleInstanceTest, SecondStartsHandOverTheExactWorkingFolder) {
  std::string long_folder;
  while (long_folder.size() < 5000) long_folder += "/a-rather-long-folder-name";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"short", "/home/someone"},
      {"5,000 bytes and more", long_folder},
      {"non-ASCII", "/tmp/données/写作"},
      {"a newline inside", "/tmp/first line\nsecond line"},
      {"unreadable (empty)", ""},
  };
  auto first = start_first();
  ASSERT_TRUE(first);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, folder] = cases[i];
    EXPECT_TRUE(handed_over(start_second(folder))) << name;
    ASSERT_TRUE(heard_.wait_for(i + 1)) << name;
    EXPECT_EQ(heard_.folders().back(), folder) << name;
  }
  // The callback runs on the guard's own thread (Linux keeps 15 characters of its name).
  for (const std::string& thread : heard_.thread_names()) EXPECT_EQ(thread, "corvanth-instan");
}

TEST_F(SingleInstanceTest, ASecondStartWaitsForAFirstThatIsNotListeningYet) {
  auto outcome = corvanth::os::acquire_single_instance_at(folder_.string(), "/");
  auto& first = std::get<std::unique_ptr<SingleInstance>>(outcome);
  auto second = std::async(std::launch::async, [&] { return handed_over(start_second("/early")); });
  first->listen(heard_.callback());
  EXPECT_TRUE(second.get());
  ASSERT_TRUE(heard_.wait_for(1));
  EXPECT_EQ(heard_.folders(), std::vector<std::string>{"/early"});
}

TEST_F(SingleInstanceTest, OnlyCompleteWellFormedKnocksReachTheCaller) {
  auto first = start_first();
  ASSERT_TRUE(first);
  const std::vector<std::pair<const char*, std::string>> malformed = {
      {"another program's greeting", "hello\n/tmp\n"},
      {"no closing newline", kHeader + "/tmp"},
      {"cut inside the header", "corvanth-second"},
      {"a NUL in the folder", kHeader + std::string("/tmp\0x", 6) + "\n"},
      {"over the size cap", kHeader + "/" + std::string(70 * 1024, 'x') + "\n"},
  };
  for (const auto& [name, bytes] : malformed) {
    Client client(folder_);
    ASSERT_TRUE(client.connected()) << name;
    client.send(bytes);  // the guard may close an over-long knock before all of it is sent
    client.end();
    EXPECT_EQ(client.read_until_closed(), "") << name << ": the guard must close without answering";
  }
  ASSERT_TRUE(handed_over(start_second("/proper")));
  ASSERT_TRUE(heard_.wait_for(1));
  EXPECT_EQ(heard_.folders(), std::vector<std::string>{"/proper"});
}

TEST_F(SingleInstanceTest, AKnockAtTheSizeCapIsHeardAndOneByteMoreIsNotSent) {
  SingleInstance::Limits limits;
  limits.knock_bytes = 100;
  limits.patience = 1s;
  auto first = start_first(limits);
  ASSERT_TRUE(first);
  const std::string fits(limits.knock_bytes - kHeader.size() - 1, 'f');
  ASSERT_TRUE(handed_over(start_second(fits, limits)));
  ASSERT_TRUE(heard_.wait_for(1));
  EXPECT_EQ(heard_.folders().back(), fits);

  auto over = start_second(fits + "g", limits);
  ASSERT_TRUE(std::holds_alternative<SingleInstance::Failed>(over));
  EXPECT_NE(std::get<SingleInstance::Failed>(over).reason.find("too long"), std::string::npos);
  ASSERT_TRUE(handed_over(start_second("/after", limits)));
  ASSERT_TRUE(heard_.wait_for(2));
  EXPECT_EQ(heard_.folders(), (std::vector<std::string>{fits, "/after"}));
}

TEST_F(SingleInstanceTest, SlowAndIdleClientsDoNotDelayAProperKnock) {
  SingleInstance::Limits limits;
  limits.deadline = 60s;  // so nothing here is closed for being late
  auto first = start_first(limits);
  ASSERT_TRUE(first);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<Client>(folder_));
    ASSERT_TRUE(idle.back()->connected());
  }
  // A proper knock in two pieces, so the guard must come back to it among the others.
  Client split(folder_);
  ASSERT_TRUE(split.connected());
  ASSERT_TRUE(split.send(kHeader + "/in-"));
  ASSERT_TRUE(split.wait_until_read());
  Trickler trickler(folder_, 50ms);
  ASSERT_TRUE(split.send("two-pieces\n"));
  split.end();
  EXPECT_EQ(split.read_until_closed(), "ok\n");

  ASSERT_TRUE(handed_over(start_second("/proper")));
  ASSERT_TRUE(heard_.wait_for(2));
  EXPECT_EQ(heard_.folders(), (std::vector<std::string>{"/in-two-pieces", "/proper"}));
  // The slowest client is still being read: the knocks did not wait for it.
  EXPECT_TRUE(trickler.client().held_open());
}

TEST_F(SingleInstanceTest, OverTheLimitTheLongestWaitingConnectionIsClosed) {
  SingleInstance::Limits limits;
  limits.deadline = 60s;
  limits.waiting = 4;
  auto first = start_first(limits);
  ASSERT_TRUE(first);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<Client>(folder_));
    ASSERT_TRUE(clients.back()->connected());
  }
  // Accepting the tenth closed the sixth, so all ten were seen by then.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(clients[i]->read_until_closed(), "") << "connection " << i;
  for (int i = 6; i < 10; ++i) EXPECT_TRUE(clients[i]->held_open()) << "connection " << i;
}

TEST_F(SingleInstanceTest, AClientStillSendingIsClosedAtItsOverallDeadline) {
  SingleInstance::Limits limits;
  limits.deadline = 300ms;
  auto first = start_first(limits);
  ASSERT_TRUE(first);
  Trickler trickler(folder_, 50ms);  // each byte well inside any per-read wait
  EXPECT_EQ(trickler.client().read_until_closed(), "");
  EXPECT_TRUE(heard_.folders().empty());
}

TEST_F(SingleInstanceTest, ReplacesTheSocketOfAnInstanceThatCrashed) {
  {
    std::ofstream(folder_ / "instance.lock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder_ / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, with nobody listening
  }
  auto first = start_first();
  ASSERT_TRUE(first);
  ASSERT_TRUE(handed_over(start_second("/after-crash")));
  ASSERT_TRUE(heard_.wait_for(1));
  EXPECT_EQ(heard_.folders().back(), "/after-crash");
}

TEST_F(SingleInstanceTest, ReleasesPromptlyWhileClientsAreWaiting) {
  SingleInstance::Limits limits;
  limits.deadline = 60s;
  auto first = start_first(limits);
  ASSERT_TRUE(first);
  Client idle(folder_);
  Trickler trickler(folder_, 50ms);
  auto released = std::async(std::launch::async, [&] { first.reset(); });
  ASSERT_EQ(released.wait_for(kBoundedWait), std::future_status::ready) << "waited out the clients' deadline";
  EXPECT_EQ(idle.read_until_closed(), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "instance.sock")));
  auto again = start_first();
  EXPECT_TRUE(again);
}

TEST_F(SingleInstanceTest, RefusesAFolderThatIsNotPrivateToThisUser) {
  fs::create_directory(folder_ / "open");
  fs::permissions(folder_ / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  fs::create_directory(folder_ / "private");
  fs::permissions(folder_ / "private", fs::perms::owner_all);
  fs::create_directory_symlink(folder_ / "private", folder_ / "link");
  std::ofstream(folder_ / "file") << "x";
  for (const char* name : {"open", "link", "file"}) {
    auto outcome = corvanth::os::acquire_single_instance_at((folder_ / name).string(), "/");
    ASSERT_TRUE(std::holds_alternative<SingleInstance::Failed>(outcome)) << name;
    EXPECT_NE(std::get<SingleInstance::Failed>(outcome).reason, "") << name;
  }
}

TEST(RuntimeFolder, PrefersTheRuntimeDirectoryElseAFolderOfThisUserInTmp) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(corvanth::os::runtime_folder("app.example"), fs::path("/run/user/4242/app.example"));
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(corvanth::os::runtime_folder("app.example"), fs::path("/tmp/app.example-" + std::to_string(::getuid())));
  if (restore) {
    ::setenv("XDG_RUNTIME_DIR", restore->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
