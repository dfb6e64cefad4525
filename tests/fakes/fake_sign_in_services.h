#pragma once
// In-memory services for sign-in and the account: an HTTP client that
// answers from a script per method and path and records every request, a
// credential store, a crypto service with counted random bytes, a loopback
// listener fed with request lines by the test, and a thread-safe clock that
// moves only when told. All of them may be used from several threads.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/clock.h"
#include "os/credential_store.h"
#include "os/crypto.h"
#include "os/http.h"
#include "os/loopback.h"

namespace corvanth::os::fake {

inline HttpResult json_answer(long status, std::string body) { return HttpAnswer{status, std::move(body), std::nullopt}; }

class FakeHttp final : public Http {
 public:
  using Handler = std::function<HttpResult(const HttpRequest&)>;

  // "GET /v1/me": the path is what follows the scheme and host.
  void on(const std::string& method_and_path, Handler handler) {
    std::lock_guard lock(lock_);
    handlers_[method_and_path] = std::move(handler);
  }
  void answer(const std::string& method_and_path, long status, std::string body) {
    on(method_and_path, [status, body](const HttpRequest&) { return json_answer(status, body); });
  }

  HttpResult send(const HttpRequest& request) override {
    Handler handler;
    {
      std::lock_guard lock(lock_);
      sent_.push_back(request);
      auto it = handlers_.find(request.method + " " + path_of(request.url));
      if (it != handlers_.end()) handler = it->second;
    }
    if (!handler) return json_answer(404, R"({"code":"not_found"})");
    HttpResult result = handler(request);
    // A refusal's body is never handed on unless asked for, as the real client does.
    if (auto* answer = std::get_if<HttpAnswer>(&result);
        answer && !request.read_any_status && (answer->status < 200 || answer->status > 299))
      answer->body.clear();
    return result;
  }

  std::vector<HttpRequest> sent() const {
    std::lock_guard lock(lock_);
    return sent_;
  }
  // "GET /v1/me", in order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> out;
    for (const HttpRequest& r : sent_) out.push_back(r.method + " " + path_of(r.url));
    return out;
  }
  std::size_t count(const std::string& method_and_path) const {
    std::size_t n = 0;
    for (const std::string& call : calls()) n += call == method_and_path;
    return n;
  }
  void clear() {
    std::lock_guard lock(lock_);
    sent_.clear();
  }

  static std::string path_of(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    return path.substr(0, path.find('?'));
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, Handler> handlers_;
  std::vector<HttpRequest> sent_;
};

class FakeCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> load(std::string_view service, std::string_view account) override {
    std::lock_guard lock(lock_);
    auto it = entries_.find(key(service, account));
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<CredentialFault> save(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
    std::lock_guard lock(lock_);
    if (fault) return fault;
    entries_[key(service, account)] = std::string(secret);
    ++writes;
    return std::nullopt;
  }
  void remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(lock_);
    entries_.erase(key(service, account));
  }
  std::optional<std::string> stored(std::string_view service = "app.corvanth.desktop") {
    return load(service, "refresh-token");
  }

  std::optional<CredentialFault> fault;  // set by the test: every save fails so
  int writes = 0;

 private:
  static std::string key(std::string_view service, std::string_view account) {
    return std::string(service) + "\n" + std::string(account);
  }
  std::mutex lock_;
  std::map<std::string, std::string> entries_;
};

// Random bytes count up from 0 (so a PKCE value is known in advance); the
// digest is a real SHA-256 from the implementation the test links.
class FakeCrypto final : public Crypto {
 public:
  explicit FakeCrypto(Crypto& digest) : digest_(digest) {}
  std::vector<unsigned char> random_bytes(std::size_t count) override {
    std::vector<unsigned char> bytes(count);
    for (auto& b : bytes) b = static_cast<unsigned char>(next_++);
    return bytes;
  }
  std::array<unsigned char, 32> sha256(std::string_view bytes) override { return digest_.sha256(bytes); }

 private:
  Crypto& digest_;
  std::atomic<unsigned> next_{0};
};

// Connections the test queues: each gives one request line, and what the
// program writes back is kept for the test to read. A listener's wait ends
// as soon as a connection is queued.
class FakeLoopback final : public Loopback {
 public:
  struct Exchange {
    std::string request_line;
    std::string written;
    bool answered = false;
  };

  std::variant<std::unique_ptr<LoopbackListener>, std::string> listen(std::uint16_t port,
                                                                       LoopbackLimits limits = {}) override {
    std::lock_guard lock(lock_);
    if (taken) return std::string("Address already in use");
    last_port = port;
    last_limits = limits;
    ++listens;
    return std::unique_ptr<LoopbackListener>(std::make_unique<Listener>(*this));
  }

  // Queues a connection whose request line is in; answers its index.
  std::size_t connect(std::string request_line) {
    std::size_t index;
    {
      std::lock_guard lock(lock_);
      exchanges_.push_back({std::move(request_line), {}, false});
      waiting_.push_back(exchanges_.size() - 1);
      index = exchanges_.size() - 1;
    }
    queued_.notify_all();
    return index;
  }
  std::optional<Exchange> exchange(std::size_t index) {
    std::lock_guard lock(lock_);
    if (index >= exchanges_.size() || !exchanges_[index].answered) return std::nullopt;
    return exchanges_[index];
  }

  // What holds the port while `taken`: its answer to a request, or nothing
  // when no one accepts a connection there (the bind failed otherwise).
  std::optional<std::string> ask(std::uint16_t, std::string_view request, std::chrono::milliseconds,
                                 std::size_t max_bytes) override {
    std::lock_guard lock(lock_);
    asked.emplace_back(request);
    if (!holder_answer) return std::nullopt;
    return holder_answer->substr(0, max_bytes);
  }

  bool taken = false;
  std::optional<std::string> holder_answer = std::string();
  std::vector<std::string> asked;
  int listens = 0;
  std::uint16_t last_port = 0;
  LoopbackLimits last_limits;

 private:
  class Connection final : public LoopbackConnection {
   public:
    Connection(FakeLoopback& owner, std::size_t index) : owner_(owner), index_(index) {}
    void write_all(std::string_view bytes) override {
      std::lock_guard lock(owner_.lock_);
      owner_.exchanges_[index_].written += std::string(bytes);
      owner_.exchanges_[index_].answered = true;
    }

   private:
    FakeLoopback& owner_;
    std::size_t index_;
  };
  class Listener final : public LoopbackListener {
   public:
    explicit Listener(FakeLoopback& owner) : owner_(owner) {}
    Waited next(std::chrono::milliseconds wait) override {
      std::unique_lock lock(owner_.lock_);
      owner_.queued_.wait_for(lock, wait, [&] { return !owner_.waiting_.empty(); });
      if (owner_.waiting_.empty()) return NoneWaiting{};
      const std::size_t index = owner_.waiting_.front();
      owner_.waiting_.pop_front();
      return LoopbackRequest{owner_.exchanges_[index].request_line.substr(0, owner_.last_limits.max_line),
                             std::make_unique<Connection>(owner_, index)};
    }

   private:
    FakeLoopback& owner_;
  };

  std::mutex lock_;
  std::condition_variable queued_;
  std::vector<Exchange> exchanges_;
  std::deque<std::size_t> waiting_;
};

// Time that moves only when the test says; safe to read from any thread.
class ManualClock final : public Clock {
 public:
  time_point now() override { return time_point{} + std::chrono::nanoseconds(offset_.load()) + std::chrono::hours(1000); }
  void sleep_for(std::chrono::milliseconds duration) override { advance(duration); }
  void advance(std::chrono::steady_clock::duration by) { offset_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count(); }

 private:
  std::atomic<long long> offset_{0};
};

}  // namespace corvanth::os::fake
