// The WinHTTP client under Wine against a small Winsock server: answers and
// headers, a refusal whose body is not read, a redirect that is not followed
// (the other server sees nothing), a body over the limit, and no listener.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "endpoints/endpoints.h"
#include "os/http.h"

namespace corvanth {
namespace {

class WinsockServer {
 public:
  WinsockServer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket_, 8);
    int size = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~WinsockServer() {
    stop_ = true;
    thread_.join();
    closesocket(socket_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void reply(const std::string& path, std::string bytes) {
    std::lock_guard lock(lock_);
    answers_[path] = std::move(bytes);
  }
  // An answer written by the test on the connection itself.
  void on(const std::string& path, std::function<void(SOCKET)> answer) {
    std::lock_guard lock(lock_);
    handlers_[path] = std::move(answer);
  }
  static void send_all(SOCKET client, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const int sent = ::send(client, bytes.data() + at, static_cast<int>(std::min<std::size_t>(bytes.size() - at, 65536)), 0);
      if (sent <= 0) return;
      at += static_cast<std::size_t>(sent);
    }
  }
  std::vector<std::string> heads() {
    std::lock_guard lock(lock_);
    return heads_;
  }

 private:
  void serve() {
    while (!stop_) {
      WSAPOLLFD p{socket_, POLLRDNORM, 0};
      if (WSAPoll(&p, 1, 50) <= 0) continue;
      SOCKET client = accept(socket_, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      const std::size_t space = head.find(' ');
      const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
      std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      std::function<void(SOCKET)> handler;
      {
        std::lock_guard lock(lock_);
        heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
        if (answers_.count(path)) answer = answers_[path];
        if (handlers_.count(path)) handler = handlers_[path];
      }
      if (handler) {
        handler(client);
        closesocket(client);
        continue;
      }
      for (std::size_t at = 0; at < answer.size();) {
        const int sent = ::send(client, answer.data() + at, static_cast<int>(std::min<std::size_t>(answer.size() - at, 65536)), 0);
        if (sent <= 0) break;
        at += static_cast<std::size_t>(sent);
      }
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  SOCKET socket_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, std::function<void(SOCKET)>> handlers_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

std::string answer_with(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

TEST(WinHttp, AnswersWithinItsRulesAndNeverFollowsARedirect) {
  WinsockServer api, elsewhere;
  auto http = os::make_http(std::chrono::seconds(10));
  api.reply("/v1/me", answer_with("200 OK", R"({"email":"a@b"})"));
  os::HttpRequest get;
  get.url = api.base() + "/v1/me";
  get.headers = {{"Authorization", "Bearer tok"}};
  auto ok = std::get<os::HttpAnswer>(http->send(get));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"email":"a@b"})");
  EXPECT_NE(api.heads().back().find("Authorization: Bearer tok"), std::string::npos);

  os::HttpRequest put = get;
  put.method = "PUT";
  put.url = api.base() + "/v1/privacy/consents";
  put.body = R"({"version":1})";
  api.reply("/v1/privacy/consents", answer_with("200 OK", "{}"));
  EXPECT_EQ(std::get<os::HttpAnswer>(http->send(put)).status, 200);
  EXPECT_EQ(api.heads().back().rfind("PUT /v1/privacy/consents HTTP/1.1", 0), 0u);

  api.reply("/refused", answer_with("401 Unauthorized", R"({"secret":"x"})"));
  get.url = api.base() + "/refused";
  auto refused = std::get<os::HttpAnswer>(http->send(get));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "");

  elsewhere.reply("/steal", answer_with("200 OK", "{}"));
  api.reply("/moved", answer_with("302 Found", "{}", "Location: " + elsewhere.base() + "/steal\r\n"));
  get.url = api.base() + "/moved";
  EXPECT_EQ(std::get<os::HttpAnswer>(http->send(get)).status, 302);
  EXPECT_TRUE(elsewhere.heads().empty());

  api.reply("/big", answer_with("200 OK", "[" + std::string(5000, ' ') + "]"));
  get.url = api.base() + "/big";
  get.max_body = 1000;
  auto big = std::get<os::HttpAnswer>(http->send(get));
  EXPECT_EQ(big.body_fault, "the answer is larger than 1000 bytes");

  get.url = "http://127.0.0.1:9/none";
  EXPECT_TRUE(std::holds_alternative<os::HttpNoAnswer>(http->send(get)));
}

// The one reading of an address on Windows: strict, and agreeing with
// WinHTTP's own cracking of the text a request is sent to. The tricks that
// could send a token elsewhere are refused; a token check and the request
// read every other address alike, and the client refuses what the reading
// refuses before it connects.
TEST(WinHttp, ReadsAnAddressOnceAndRefusesWhatCouldReadTwoWays) {
  const std::vector<std::pair<std::string, os::AddressFault>> refused = {
      {"http://127.0.0.1:1\\@10.9.9.9:9999/v1/me", os::AddressFault::Ambiguous},
      {"http://127.0.0.1:1@10.9.9.9:9999/v1/me", os::AddressFault::UserInfo},
      {"http://127.0.0.1:1%5c@10.9.9.9:9999/v1/me", os::AddressFault::UserInfo},
      {"http://127.0.0.1\t:8080/v1/me", os::AddressFault::Ambiguous},
      {"http://[::1%25eth0]:8080/v1/me", os::AddressFault::Ambiguous},
      {"http://127.0.0.1:0/v1/me", os::AddressFault::Ambiguous},
      {"http://127.0.0.1:65536/v1/me", os::AddressFault::Ambiguous},
      {"http://127.0.0.1:8080/v1/m\xc3\xa9", os::AddressFault::Ambiguous},
      {"http:\\\\127.0.0.1/v1/me", os::AddressFault::Ambiguous},
      {"ftp://127.0.0.1/v1/me", os::AddressFault::NotHttp},
  };
  for (const auto& [url, fault] : refused) {
    const auto read = os::read_http_address(url);
    ASSERT_TRUE(std::holds_alternative<os::AddressFault>(read)) << url;
    EXPECT_EQ(std::get<os::AddressFault>(read), fault) << url;
    EXPECT_FALSE(token_address(url)) << url;
  }
  const std::vector<std::pair<std::string, std::string>> read = {
      {"HTTP://127.0.0.1:8080/v1/me?next=@10.9.9.9#x", "http://127.0.0.1:8080/v1/me?next=@10.9.9.9"},
      {"https://API.Example:443/v1/a@b", "https://api.example/v1/a@b"},
      {"http://localhost.:8080/v1", "http://localhost.:8080/v1"},
  };
  for (const auto& [url, text] : read) {
    const auto address = os::read_http_address(url);
    ASSERT_TRUE(std::holds_alternative<os::HttpAddress>(address)) << url;
    EXPECT_EQ(std::get<os::HttpAddress>(address).text, text);
  }
  EXPECT_FALSE(token_address("http://localhost.:8080/v1")) << "plain http to a name that is not this machine";
  // An IPv6 literal is read only where WinHTTP cracks it into the same host
  // and port (Wine's reads "[" and port 0, so there it is refused).
  const auto ipv6 = os::read_http_address("http://[::1]:8080/v1");
  if (const auto* address = std::get_if<os::HttpAddress>(&ipv6)) {
    EXPECT_EQ(address->host, "[::1]");
    EXPECT_EQ(address->port, 8080);
  } else {
    EXPECT_EQ(std::get<os::AddressFault>(ipv6), os::AddressFault::Ambiguous);
  }

  WinsockServer api;
  auto http = os::make_http(std::chrono::seconds(10));
  os::HttpRequest get;
  get.url = "http://127.0.0.1:1\\@" + api.base().substr(7) + "/v1/me";
  const auto answer = http->send(get);
  ASSERT_TRUE(std::holds_alternative<os::HttpNoAnswer>(answer));
  EXPECT_EQ(std::get<os::HttpNoAnswer>(answer).reason, "the address is not one Corvanth sends requests to");
  EXPECT_TRUE(api.heads().empty());
}

// Records a streamed answer; the test may stop the transfer or wait for bytes.
struct RecordingSink final : os::HttpStreamSink {
  std::mutex lock;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;
  std::atomic<bool> stop{false};
  bool head(long s, const std::vector<std::pair<std::string, std::string>>& h) override {
    std::lock_guard guard(lock);
    status = s, headers = h;
    return true;
  }
  bool body(std::string_view piece) override {
    std::lock_guard guard(lock);
    bytes.append(piece);
    return true;
  }
  bool stopped() override { return stop; }
  std::string seen() {
    std::lock_guard guard(lock);
    return bytes;
  }
};

// Waits at most five seconds for `check`.
template <class Check>
bool wait_for(Check check) {
  for (int i = 0; i < 500 && !check(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return check();
}

TEST(WinHttpStream, HandsOnEachPieceAsItArrivesAndStopsWhenTold) {
  WinsockServer api, elsewhere;
  std::atomic<bool> first_seen{false};
  api.on("/v1/ai/text", [&](SOCKET client) {
    WinsockServer::send_all(client, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Two: a b\r\n\r\ndata: 1\n\n");
    if (!wait_for([&] { return first_seen.load(); })) return;
    WinsockServer::send_all(client, "data: 2\n\n");
    WSAPOLLFD p{client, POLLRDNORM, 0};
    WSAPoll(&p, 1, 1000);  // the client's stop, or a second at most
  });
  auto http = os::make_http(std::chrono::seconds(10));
  RecordingSink sink;
  os::HttpStreamEnd end;
  std::thread transfer([&] {
    // No request body: the server's wait for the client to leave must not wake on one.
    end = http->stream({"GET", api.base() + "/v1/ai/text", {{"Authorization", "Bearer tok"}}, ""}, {}, sink);
  });
  EXPECT_TRUE(wait_for([&] { return sink.seen() == "data: 1\n\n"; })) << sink.seen();
  first_seen = true;
  EXPECT_TRUE(wait_for([&] { return sink.seen() == "data: 1\n\ndata: 2\n\n"; })) << sink.seen();
  sink.stop = true;
  transfer.join();
  EXPECT_TRUE(end.answered);
  EXPECT_FALSE(end.complete);
  EXPECT_EQ(end.fault, "stopped");
  EXPECT_EQ(sink.status, 200);
  EXPECT_EQ(sink.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/event-stream"},
                                                                            {"X-Two", "a b"}}));
  // Whether the socket itself closes at once is WinHTTP's affair: under Wine it
  // stays open for a while after the request handle is closed, so the test
  // holds the transfer's own end, not the socket's.
  first_seen = true;

  // A redirect is handed on as it came, never followed.
  elsewhere.reply("/steal", answer_with("200 OK", "{}"));
  api.reply("/moved", answer_with("302 Found", "{}", "Location: " + elsewhere.base() + "/steal\r\n"));
  RecordingSink moved;
  const os::HttpStreamEnd redirect = http->stream({"GET", api.base() + "/moved", {}, ""}, {}, moved);
  EXPECT_TRUE(redirect.complete) << redirect.fault;
  EXPECT_EQ(moved.status, 302);
  EXPECT_TRUE(elsewhere.heads().empty());
}

}  // namespace
}  // namespace corvanth
