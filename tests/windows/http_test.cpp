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
      {
        std::lock_guard lock(lock_);
        heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
        if (answers_.count(path)) answer = answers_[path];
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

}  // namespace
}  // namespace corvanth
