// The system HTTP client (libcurl) and loopback listener against real
// sockets: a refusal's body is not read, a body over the limit and a stalled
// answer end in faults within their bounds, redirects are not followed (a
// second server that records every request carrying a bearer token sees
// none), and the listener binds exclusively, reads many clients at once with
// their own time limits, and lets the oldest give way to a newcomer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "account/account.h"
#include "auth/requests.h"
#include "auth/sign_in.h"
#include "sign_in_rig.h"
#include "os/credential_store.h"
#include "os/http.h"
#include "os/loopback.h"

namespace corvanth {
namespace {

// A listening socket on 127.0.0.1 at a port the system picks; answers the port.
std::uint16_t listen_on_loopback(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 8);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A one-thread HTTP server on 127.0.0.1 with an answer per path, written as
// raw bytes, that records each request's first line and headers.
class TestServer {
 public:
  using Answer = std::function<void(int fd)>;

  TestServer() {
    port_ = listen_on_loopback(fd_);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void on(const std::string& path, Answer answer) {
    std::lock_guard lock(lock_);
    answers_[path] = std::move(answer);
  }
  void reply(const std::string& path, std::string bytes) {
    on(path, [bytes](int fd) { send_all(fd, bytes); });
  }
  std::vector<std::string> heads() {
    std::lock_guard lock(lock_);
    return heads_;
  }
  int with_bearer() {
    int n = 0;
    for (const std::string& head : heads()) n += head.find("Authorization: Bearer") != std::string::npos;
    return n;
  }

  static void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 2000) <= 0) break;
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      const std::size_t space = head.find(' ');
      std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
      Answer answer;
      {
        std::lock_guard lock(lock_);
        heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
        auto it = answers_.find(path);
        if (it != answers_.end()) answer = it->second;
      }
      if (answer) answer(client);
      else send_all(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
      ::close(client);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

std::string answer_with(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

std::string failure_of(const Outcome<strict_json::Value>& outcome) {
  return std::holds_alternative<Failure>(outcome) ? std::get<Failure>(outcome).text : "(a value)";
}

TEST(SystemHttp, ReadsAnswersWithinTheirLimits) {
  TestServer api;
  // The size cases get a roomy time limit (20 MB through a loaded machine's
  // loopback is slow); the stalls get a short one.
  auto http = os::make_http(std::chrono::seconds(20));
  auto quick = os::make_http(std::chrono::milliseconds(1500));
  api.reply("/ok", answer_with("200 OK", R"({"email":"a@b"})"));
  EXPECT_EQ(failure_of(api_get(*http, api.base(), "tok", "/ok")), "(a value)");
  EXPECT_NE(api.heads().back().find("Authorization: Bearer tok"), std::string::npos);

  // A refusal: the status alone; its (endless) body is never read.
  api.on("/refused", [](int fd) {
    TestServer::send_all(fd, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 100000000\r\n\r\n");
    const std::string chunk(65536, 'x');
    for (int i = 0; i < 50; ++i) TestServer::send_all(fd, chunk);
  });
  EXPECT_EQ(failure_of(api_get(*http, api.base(), "tok", "/refused")), "Corvanth's server answered 401");

  // 20 MB: cut at the 10 MiB limit, whether announced or not.
  const std::string big(20 * 1024 * 1024, ' ');
  api.on("/big", [&big](int fd) { TestServer::send_all(fd, answer_with("200 OK", "[" + big + "]")); });
  EXPECT_EQ(failure_of(api_get(*http, api.base(), "tok", "/big")), "the answer is larger than 10485760 bytes");
  api.on("/big-chunked", [&big](int fd) {
    TestServer::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[");
    TestServer::send_all(fd, big);
  });
  EXPECT_EQ(failure_of(api_get(*http, api.base(), "tok", "/big-chunked")), "the answer is larger than 10485760 bytes");

  // A stall: the headers come, the body never does; the time limit ends it.
  api.on("/stall", [](int fd) {
    TestServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[1");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  });
  const std::string stalled = failure_of(api_get(*quick, api.base(), "tok", "/stall"));
  EXPECT_NE(stalled.find("timed out"), std::string::npos) << stalled;
  api.on("/silent", [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); });
  EXPECT_EQ(failure_of(api_get(*quick, api.base(), "tok", "/silent")), NETWORK_TEXT);

  // Nobody listens: no answer.
  EXPECT_EQ(failure_of(api_get(*http, "http://127.0.0.1:9", "tok", "/x")), NETWORK_TEXT);
}

TEST(SystemHttp, NeverFollowsARedirectWithTheToken) {
  TestServer api, elsewhere;
  elsewhere.reply("/steal", answer_with("200 OK", "{}"));
  auto http = os::make_http(std::chrono::seconds(5));
  for (const char* status : {"301 Moved Permanently", "302 Found", "307 Temporary Redirect", "308 Permanent Redirect"}) {
    api.reply("/v1/me", answer_with(status, "{}", "Location: " + elsewhere.base() + "/steal\r\n"));
    EXPECT_EQ(failure_of(api_get(*http, api.base(), "tok", "/v1/me")),
              "Corvanth's server answered " + std::string(status).substr(0, 3));
  }
  api.reply("/oauth/token", answer_with("302 Found", "{}", "Location: " + elsewhere.base() + "/steal\r\n"));
  auto tokens = post_token_form(*http, api.base(), {{"refresh_token", "r"}});
  EXPECT_EQ(std::get<Failure>(tokens).text, kTokenRefusedText);
  EXPECT_TRUE(elsewhere.heads().empty());
  EXPECT_EQ(elsewhere.with_bearer(), 0);
}

// Records a streamed answer; the test may stop the transfer or wait for bytes.
struct RecordingSink final : os::HttpStreamSink {
  std::mutex lock;
  std::condition_variable arrived;
  long status = 0;
  int heads = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body_bytes;
  std::atomic<bool> stop{false};

  bool head(long s, const std::vector<std::pair<std::string, std::string>>& h) override {
    std::lock_guard guard(lock);
    status = s, headers = h, ++heads;
    arrived.notify_all();
    return true;
  }
  bool body(std::string_view bytes) override {
    std::lock_guard guard(lock);
    body_bytes.append(bytes);
    arrived.notify_all();
    return true;
  }
  bool stopped() override { return stop; }
  // Waits at most five seconds for the body to reach `size` bytes.
  std::string wait_for_body(std::size_t size) {
    std::unique_lock guard(lock);
    arrived.wait_for(guard, std::chrono::seconds(5), [&] { return body_bytes.size() >= size; });
    return body_bytes;
  }
};

// Waits at most five seconds for a flag.
bool wait_for(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag;
}

TEST(SystemHttpStream, HandsOnEachPieceAsItArrivesAndStopsWhenTold) {
  TestServer api;
  std::atomic<bool> first_seen{false}, client_left{false};
  api.on("/v1/ai/text", [&](int fd) {
    TestServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Two:  a b \r\n\r\ndata: 1\n\n");
    // The second piece goes only once the first has reached the sink.
    if (!wait_for(first_seen)) return;
    TestServer::send_all(fd, "data: 2\n\n");
    char byte;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) > 0 && ::recv(fd, &byte, 1, 0) == 0) client_left = true;
  });
  auto http = os::make_http(std::chrono::seconds(20));
  RecordingSink sink;
  os::HttpStreamEnd end;
  std::thread transfer([&] {
    // No request body: the server's wait for the client to leave must not wake on one.
    end = http->stream({"GET", api.base() + "/v1/ai/text", {{"Authorization", "Bearer tok"}}, ""}, {}, sink);
  });
  EXPECT_EQ(sink.wait_for_body(9), "data: 1\n\n");
  first_seen = true;
  EXPECT_EQ(sink.wait_for_body(18), "data: 1\n\ndata: 2\n\n");
  sink.stop = true;
  transfer.join();
  EXPECT_TRUE(end.answered);
  EXPECT_FALSE(end.complete);
  EXPECT_EQ(end.fault, "stopped");
  EXPECT_EQ(sink.status, 200);
  EXPECT_EQ(sink.heads, 1);
  EXPECT_EQ(sink.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/event-stream"},
                                                                            {"X-Two", "a b"}}));
  EXPECT_TRUE(wait_for(client_left)) << "the connection stayed open after the stop";
  EXPECT_NE(api.heads().back().find("Authorization: Bearer tok"), std::string::npos);
}

// A keep-alive server: answers every request on a connection until the
// client leaves, and counts the connections it took.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    base_ = "http://127.0.0.1:" + std::to_string(listen_on_loopback(fd_));
    thread_ = std::thread([this] { serve(); });
  }
  ~KeepAliveServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  const std::string& base() const { return base_; }
  std::atomic<int> connections{0}, requests{0};

 private:
  void serve() {
    std::vector<pollfd> open{{fd_, POLLIN, 0}};
    std::map<int, std::string> heads;
    while (!stop_) {
      if (::poll(open.data(), open.size(), 50) <= 0) continue;
      for (std::size_t i = open.size(); i-- > 0;) {
        if (!(open[i].revents & (POLLIN | POLLHUP))) continue;
        if (open[i].fd == fd_) {
          const int client = ::accept(fd_, nullptr, nullptr);
          if (client >= 0) open.push_back({client, POLLIN, 0}), ++connections;
          continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(open[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          ::close(open[i].fd);
          heads.erase(open[i].fd);
          open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        std::string& head = heads[open[i].fd];
        head.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = head.find("\r\n\r\n")) != std::string::npos; head.erase(0, end + 4)) {
          ++requests;
          TestServer::send_all(open[i].fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        }
      }
    }
    for (std::size_t i = 1; i < open.size(); ++i) ::close(open[i].fd);
  }

  int fd_ = -1;
  std::string base_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SystemHttp, ReusesTheConnectionOfTheLastRequest) {
  KeepAliveServer api;
  auto http = os::make_http(std::chrono::seconds(20));
  for (int i = 0; i < 3; ++i) {
    RecordingSink sink;
    const os::HttpStreamEnd end = http->stream({"GET", api.base() + "/v1/a", {}, ""}, {}, sink);
    EXPECT_TRUE(end.complete) << end.fault;
    EXPECT_EQ(sink.body_bytes, "{}");
    const auto answer = http->send({"GET", api.base() + "/v1/b", {}, ""});
    ASSERT_TRUE(std::holds_alternative<os::HttpAnswer>(answer));
    EXPECT_EQ(std::get<os::HttpAnswer>(answer).body, "{}");
  }
  EXPECT_EQ(api.requests, 6);
  EXPECT_EQ(api.connections, 1) << "each request opened a connection of its own";
}

TEST(SystemHttpStream, EndsWithinItsLimitsAndNeverFollowsARedirect) {
  TestServer api, elsewhere;
  elsewhere.reply("/steal", answer_with("200 OK", "{}"));
  os::HttpStreamLimits limits;
  limits.idle = std::chrono::milliseconds(300);
  limits.max_header_count = 4;
  api.on("/idle", [](int fd) {
    TestServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[1");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  });
  api.reply("/headers", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nContent-Length: 0\r\n\r\n");
  api.reply("/interim", "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  api.reply("/redirect", answer_with("302 Found", "{}", "Location: " + elsewhere.base() + "/steal\r\n"));
  struct Case {
    std::string url;
    bool answered, complete;
    std::string fault;  // a part of it
    long status;
    std::string body;
  } cases[] = {
      {api.base() + "/headers", false, false, "more than 4 headers", 0, ""},
      {api.base() + "/interim", true, true, "", 200, "ok"},
      {api.base() + "/redirect", true, true, "", 302, "{}"},
      {"http://127.0.0.1:9/nobody", false, false, "", 0, ""},
      // Last: the test server answers one connection at a time, and this one holds it.
      {api.base() + "/idle", true, false, "no bytes arrived for 300 ms", 200, "[1"},
  };
  auto http = os::make_http(std::chrono::seconds(5));
  for (const Case& c : cases) {
    RecordingSink sink;
    const os::HttpStreamEnd end = http->stream({"GET", c.url, {{"Authorization", "Bearer tok"}}, ""}, limits, sink);
    EXPECT_EQ(end.answered, c.answered) << c.url;
    EXPECT_EQ(end.complete, c.complete) << c.url;
    EXPECT_NE(end.fault.find(c.fault), std::string::npos) << c.url << ": " << end.fault;
    if (!c.complete) {
      EXPECT_FALSE(end.fault.empty()) << c.url;
    }
    EXPECT_EQ(sink.status, c.status) << c.url;
    EXPECT_EQ(sink.body_bytes, c.body) << c.url;
  }
  EXPECT_TRUE(elsewhere.heads().empty());
}

// Account reads against a hostile API on the real client: every answer ends
// in the reads' own forms within the time limit, and a second server that
// records each request carrying a bearer token sees none.
TEST(HostileService, EndsInTheReadsFormsAndNeverSendsTheTokenElsewhere) {
  TestServer api, elsewhere;
  elsewhere.reply("/steal", answer_with("200 OK", R"({"accepted":true,"version":1})"));
  testing_support::SignInRig rig;
  rig.sign_in("the-token", "r1");
  auto http = os::make_http(std::chrono::milliseconds(1500));
  rig.env["CORVANTH_API_URL"] = api.base();
  AuthContext ctx{rig.shell, *http, rig.store, rig.crypto, rig.loopback, rig.clock, rig.auth, rig.used,
                  rig.ctx.identifier, rig.ctx.version, rig.ctx.environment, rig.ctx.start_thread};
  NoticeCache cache;
  const std::string big(20 * 1024 * 1024, ' ');
  struct Case {
    std::string name;
    TestServer::Answer answer;
  };
  const std::string redirect = "Location: " + elsewhere.base() + "/steal\r\n";
  const std::vector<Case> cases = {
      {"wrong types", [](int fd) { TestServer::send_all(fd, answer_with("200 OK", R"({"accepted":"yes","version":"3","plan":7,"available":"12","categories":{}})")); }},
      {"duplicate keys", [](int fd) { TestServer::send_all(fd, answer_with("200 OK", R"({"accepted":true,"accepted":false,"version":1,"categories":[],"categories":[]})")); }},
      {"20 MB", [&big](int fd) { TestServer::send_all(fd, answer_with("200 OK", "[" + big + "]")); }},
      {"stall", [](int fd) {
         TestServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{");
         std::this_thread::sleep_for(std::chrono::milliseconds(2500));
       }},
      {"redirect", [redirect](int fd) { TestServer::send_all(fd, answer_with("302 Found", "{}", redirect)); }},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/v1/entitlements", "/v1/credits/balance", "/v1/privacy/notice", "/v1/privacy/consents",
                             "/v1/activity/limits", "/v1/ai/voices"})
      api.on(path, c.answer);
    const Json plan = Json::parse(read_plan_status(ctx));
    EXPECT_EQ(plan["signedIn"], true) << c.name;
    EXPECT_EQ(plan["plan"], nullptr) << c.name;
    EXPECT_EQ(plan["credits"], nullptr) << c.name;
    const Json notice = Json::parse(read_privacy_notice(ctx, cache));
    EXPECT_EQ(notice["notice"], nullptr) << c.name;
    EXPECT_TRUE(notice["problem"].is_string()) << c.name;
    const Json consents = Json::parse(read_app_consents(ctx));
    EXPECT_EQ(consents["app"], false) << c.name;
    EXPECT_TRUE(consents["problem"].is_string()) << c.name;
    const Json voices = Json::parse(read_voice_catalog(ctx));
    EXPECT_TRUE(voices["problem"].is_string() || c.name == "wrong types" || c.name == "duplicate keys") << c.name;
  }
  EXPECT_EQ(elsewhere.with_bearer(), 0);
  EXPECT_TRUE(elsewhere.heads().empty());
  // And the answer a refusing server gave is what the reads report.
  api.reply("/v1/privacy/notice", answer_with("302 Found", "{}", redirect));
  EXPECT_EQ(Json::parse(read_privacy_notice(ctx, cache))["problem"], "Corvanth's server answered 302");
}

// With no Secret Service on the session bus (here: no bus at all), a save is
// "unavailable" and a load finds nothing; neither waits for a prompt.
TEST(SecretServiceStore, WithoutAServiceSavesAreUnavailable) {
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = before ? before : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvanth-test-bus", 1);
  os::CredentialStore& store = os::system_credential_store();
  EXPECT_EQ(store.save("app.corvanth.desktop.test", "refresh-token", "x"), os::CredentialFault::Unavailable);
  EXPECT_EQ(store.load("app.corvanth.desktop.test", "refresh-token"), std::nullopt);
  store.remove("app.corvanth.desktop.test", "refresh-token");
  if (before) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(SystemLoopback, BindsExclusively) {
  os::Loopback& loopback = os::system_loopback();
  // A port nobody holds: bind once to learn one, then let it go.
  TestServer probe;
  const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(probe.base().substr(probe.base().rfind(':') + 1)));
  auto taken = loopback.listen(port);
  EXPECT_TRUE(std::holds_alternative<std::string>(taken)) << "bound a port another socket listens on";

  auto first = loopback.listen(0);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<os::LoopbackListener>>(first));
  auto& listener = *std::get<std::unique_ptr<os::LoopbackListener>>(first);
  EXPECT_TRUE(std::holds_alternative<os::NoneWaiting>(listener.next(std::chrono::milliseconds(0))));
}

// A listener on a free port the test knows, and clients for it.
struct LoopbackRig {
  std::unique_ptr<os::LoopbackListener> listener;
  std::uint16_t port = 0;
  std::vector<int> clients;

  explicit LoopbackRig(os::LoopbackLimits limits = {}) {
    for (std::uint16_t candidate = 47300; candidate < 47400 && !listener; ++candidate) {
      auto bound = os::system_loopback().listen(candidate, limits);
      if (auto* l = std::get_if<std::unique_ptr<os::LoopbackListener>>(&bound)) {
        listener = std::move(*l);
        port = candidate;
      }
    }
  }
  ~LoopbackRig() {
    for (int fd : clients) ::close(fd);
  }
  int connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    clients.push_back(fd);
    return fd;
  }
  // The next request line in, waiting at most five seconds.
  std::optional<os::LoopbackRequest> next() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      auto waited = listener->next(std::chrono::milliseconds(100));
      if (auto* request = std::get_if<os::LoopbackRequest>(&waited)) return std::move(*request);
      if (std::holds_alternative<os::ListenerFault>(waited)) return std::nullopt;
    }
    return std::nullopt;
  }
  // Whether the listener closed the client's connection (it reads the end of its stream).
  static bool closed_by_listener(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }
};

// When the sign-in's port cannot be bound, what holds it is asked and named:
// a Corvanth sign-in (it answers with its own page), another program, or
// nobody (the system's reason stands).
TEST(SystemLoopback, APortThatCannotBeBoundIsToldByWhatHoldsIt) {
  os::Loopback& loopback = os::system_loopback();
  TestServer other;
  const auto other_port = static_cast<std::uint16_t>(std::stoi(other.base().substr(other.base().rfind(':') + 1)));
  EXPECT_EQ(port_held_text(loopback, other_port, "Address already in use"),
            "Another program is using port " + std::to_string(other_port) +
                ", which Corvanth signs in through. Close that program, then try again.");

  LoopbackRig waiting;
  ASSERT_TRUE(waiting.listener);
  std::thread sign_in([&] {
    if (auto request = waiting.next()) request->connection->write_all(page_answer("404 Not Found", kNothingHereText));
  });
  EXPECT_EQ(port_held_text(loopback, waiting.port, "Address already in use"), kPortTakenText);
  sign_in.join();

  const std::uint16_t free_port = waiting.port;
  waiting.listener.reset();
  EXPECT_EQ(port_held_text(loopback, free_port, "Permission denied"),
            "Corvanth couldn't wait for the sign-in on port " + std::to_string(free_port) + ": Permission denied");
}

TEST(SystemLoopback, IdleAndTricklingClientsNeverHoldTheCallback) {
  LoopbackRig rig;
  ASSERT_TRUE(rig.listener);
  EXPECT_TRUE(std::holds_alternative<std::string>(os::system_loopback().listen(rig.port)));
  // Fifty clients that connect and send nothing, one that trickles a byte at a
  // time, one that sends half a line: none of them is in before the callback.
  for (int i = 0; i < 50; ++i) rig.connect();
  const int trickle = rig.connect();
  TestServer::send_all(rig.connect(), "GET /favicon.ico HT");
  std::atomic<bool> stop{false};
  std::thread dripper([&] {
    while (!stop) {
      TestServer::send_all(trickle, "G");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  EXPECT_TRUE(std::holds_alternative<os::NoneWaiting>(rig.listener->next(std::chrono::milliseconds(300))));
  const int callback = rig.connect();
  TestServer::send_all(callback, "GET /callback?code=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto request = rig.next();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->line, "GET /callback?code=1 HTTP/1.1\r\n");
  request->connection->write_all("HTTP/1.1 200 OK\r\n\r\n");
  request->connection.reset();
  char answer[64] = {};
  EXPECT_GT(::recv(callback, answer, sizeof answer - 1, 0), 0);
  EXPECT_EQ(std::string(answer).rfind("HTTP/1.1 200 OK", 0), 0u);

  // Then every other one comes out once its time runs out: the idle ones with
  // nothing after 2 s of quiet, the trickling one cut off at its deadline of
  // 3 s in all, the half line as it stood.
  std::vector<std::string> lines;
  for (int i = 0; i < 52; ++i) {
    auto late = rig.next();
    ASSERT_TRUE(late) << i;
    lines.push_back(late->line);
  }
  stop = true;
  dripper.join();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 50);
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "GET /favicon.ico HT") != lines.end());
  const std::string dripped = lines.back();
  EXPECT_GE(dripped.size(), 5u);
  EXPECT_EQ(dripped.find_first_not_of('G'), std::string::npos);
}

TEST(SystemLoopback, TheOldestGivesWayAndALineHasItsLength) {
  os::LoopbackLimits limits;
  limits.max_connections = 4;
  limits.max_line = 16;
  LoopbackRig rig(limits);
  ASSERT_TRUE(rig.listener);
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) idle.push_back(rig.connect());
  EXPECT_TRUE(std::holds_alternative<os::NoneWaiting>(rig.listener->next(std::chrono::milliseconds(200))));
  // Two over the bound: the two oldest were closed unanswered.
  EXPECT_TRUE(LoopbackRig::closed_by_listener(idle[0]));
  EXPECT_TRUE(LoopbackRig::closed_by_listener(idle[1]));
  // A newcomer still gets in, and its line stops at the limit (bytes after it are not read).
  TestServer::send_all(rig.connect(), "GET /callback?code=0123456789 HTTP/1.1\r\n");
  auto request = rig.next();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->line, "GET /callback?co");
}

}  // namespace
}  // namespace corvanth
