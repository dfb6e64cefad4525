// Sign-in's Windows services under Wine: the refresh token's round trip
// through the Credential Manager and its deletion, SHA-256 and random bytes
// from BCrypt, and the loopback listener: bound exclusively, and taking the
// browser's callback in a whole sign-in (the service played by a script)
// while idle local clients hold connections open.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "auth/account_status.h"
#include "auth/session.h"
#include "auth/sign_in.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_sign_in_services.h"
#include "os/credential_store.h"
#include "os/crypto.h"
#include "os/loopback.h"

namespace corvanth {
namespace {

// A service name of this run's own, so the test never touches a real entry.
std::string scratch_service() { return "app.corvanth.desktop.test-" + std::to_string(GetCurrentProcessId()); }

TEST(CredentialManager, KeepsReplacesAndDeletesTheRefreshToken) {
  os::CredentialStore& store = os::system_credential_store();
  const std::string service = scratch_service();
  EXPECT_EQ(store.load(service, "refresh-token"), std::nullopt);
  EXPECT_EQ(store.save(service, "refresh-token", "first"), std::nullopt);
  EXPECT_EQ(store.load(service, "refresh-token"), "first");
  const std::string second = "second-\xC3\xA9-token_~.-";
  EXPECT_EQ(store.save(service, "refresh-token", second), std::nullopt);
  EXPECT_EQ(store.load(service, "refresh-token"), second);
  EXPECT_EQ(store.load(service, "another-account"), std::nullopt);
  store.remove(service, "refresh-token");
  EXPECT_EQ(store.load(service, "refresh-token"), std::nullopt);
  store.remove(service, "refresh-token");  // a missing entry is no fault
}

TEST(BcryptCrypto, HashesAndDrawsRandomBytes) {
  os::Crypto& crypto = os::system_crypto();
  const auto digest = crypto.sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");  // RFC 7636, appendix B
  EXPECT_EQ(base64url(digest.data(), digest.size()), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto a = crypto.random_bytes(32), b = crypto.random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

// Connects to 127.0.0.1:port (retrying while the listener comes up), sends
// `line` and answers what came back.
std::string browser_request(std::uint16_t port, const std::string& line) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      closesocket(s);
      Sleep(50);
      continue;
    }
    send(s, line.data(), static_cast<int>(line.size()), 0);
    std::string answer;
    char buffer[4096];
    DWORD timeout = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    for (int got; (got = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
    closesocket(s);
    return answer;
  }
  return "(no connection)";
}

TEST(WinsockLoopback, BindsExclusively) {
  auto first = os::system_loopback().listen(47231);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<os::LoopbackListener>>(first)) << std::get<std::string>(first);
  EXPECT_TRUE(std::holds_alternative<std::string>(os::system_loopback().listen(47231)));
  EXPECT_TRUE(std::holds_alternative<os::NoneWaiting>(std::get<0>(first)->next(std::chrono::milliseconds(0))));
  // What holds the port is asked: this listener accepts and answers nothing,
  // so it is another program's for the person.
  EXPECT_EQ(port_held_text(os::system_loopback(), 47231, "in use"),
            "Another program is using port 47231, which Corvanth signs in through. Close that program, then try again.");
  first = std::string();
  EXPECT_EQ(port_held_text(os::system_loopback(), 47231, "in use"),
            "Corvanth couldn't wait for the sign-in on port 47231: in use");
}

TEST(WinsockLoopback, TakesTheBrowsersCallbackInAWholeSignIn) {
  fake::FakeShell shell;
  os::fake::FakeHttp http;
  os::fake::FakeCrypto crypto(os::system_crypto());
  os::fake::ManualClock clock;
  Auth auth;
  std::atomic<bool> used{false};
  const std::string service = scratch_service();
  AuthContext ctx{shell, http, os::system_credential_store(), crypto, os::system_loopback(), clock, auth, used,
                  service, "1.0.7",
                  [](const char* name) -> std::optional<std::string> {
                    if (std::string(name) == "CORVANTH_OAUTH_ISSUER" || std::string(name) == "CORVANTH_API_URL")
                      return std::string("https://id.test");
                    if (std::string(name) == "CORVANTH_TEST_PRINT_SIGN_IN_LINK") return std::string();
                    return std::nullopt;
                  },
                  [](std::function<void()> body) { body(); }};
  ctx.sign_in_port = 47232;
  ctx.sign_in_wait = std::chrono::seconds(30);
  http.answer("POST /oauth/token", 200, R"({"access_token":"a1","refresh_token":"r1","expires_in":3600})");
  http.answer("GET /v1/me", 200, R"({"email":"ada@example.test"})");

  unsigned char state_bytes[32];
  for (int i = 0; i < 32; ++i) state_bytes[i] = static_cast<unsigned char>(32 + i);
  const std::string state = base64url(state_bytes, 32);
  std::string stranger, answer;
  std::vector<SOCKET> idle;
  std::thread browser([&] {
    stranger = browser_request(47232, "GET /favicon.ico HTTP/1.1\r\n\r\n");
    // Local clients that connect and send nothing: read one after another,
    // 2 s each, they would keep the callback past the attempt's 30 s.
    for (int i = 0; i < 20; ++i) {
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(47232);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
      idle.push_back(s);
    }
    answer = browser_request(47232, "GET /callback?code=the-code&state=" + state + " HTTP/1.1\r\n\r\n");
  });
  auto outcome = sign_in_with_browser(ctx);
  browser.join();
  for (SOCKET s : idle) closesocket(s);

  ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(outcome)) << std::get<Failure>(outcome).text;
  EXPECT_EQ(stranger.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << stranger;
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("You&#39;re signed in to Corvanth."), std::string::npos);
  EXPECT_EQ(os::system_credential_store().load(service, "refresh-token"), "r1");
  EXPECT_EQ(access_token(ctx), "a1");
  os::system_credential_store().remove(service, "refresh-token");
}

}  // namespace
}  // namespace corvanth
