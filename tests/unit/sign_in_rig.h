#pragma once
// The sign-in context on fakes: a recording shell, a scripted HTTP client,
// an in-memory credential store, counted random bytes, a loopback fed by the
// test, a clock that moves when told, and an environment of the test's own.
// Threads the code starts run in place unless a test says otherwise.
#include <map>
#include <string>

#include "auth/auth_context.h"
#include "auth/session.h"
#include "fakes/fake_sign_in_services.h"
#include "recording_shell.h"

namespace corvanth::testing_support {

inline constexpr const char* kApi = "https://api.test";
inline constexpr const char* kIssuer = "https://id.test";

inline std::string tokens_json(const std::string& access, const std::string& refresh, int expires_in = 3600) {
  return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh +
         R"(","expires_in":)" + std::to_string(expires_in) + "}";
}

struct SignInRig {
  RecordingShell shell;
  os::fake::FakeHttp http;
  os::fake::FakeCredentialStore store;
  os::fake::FakeCrypto crypto{os::system_crypto()};
  os::fake::FakeLoopback loopback;
  os::fake::ManualClock clock;
  Auth auth;
  std::atomic<bool> used{false};
  std::map<std::string, std::string> env{{"CORVANTH_API_URL", kApi}, {"CORVANTH_OAUTH_ISSUER", kIssuer}};
  AuthContext ctx{shell, http, store, crypto, loopback, clock, auth, used, "app.corvanth.desktop", "1.0.7",
                  [this](const char* name) -> std::optional<std::string> {
                    auto it = env.find(name);
                    if (it == env.end()) return std::nullopt;
                    return it->second;
                  },
                  [](std::function<void()> body) { body(); }};

  // A signed-in session through store_session: /v1/me answers the address.
  void sign_in(const std::string& access = "access-1", const std::string& refresh = "refresh-1",
               int expires_in = 3600) {
    http.answer("GET /v1/me", 200, R"({"email":"ada@example.test"})");
    Tokens tokens{access, refresh, static_cast<std::uint64_t>(expires_in)};
    store_session(ctx, ctx.endpoints(), tokens, std::nullopt);
    http.clear();
  }
  // The payloads of the "account" events sent so far.
  std::vector<Json> account_events() const {
    std::vector<Json> out;
    for (const Sent& sent : shell.sent())
      if (sent.event == "account") out.push_back(sent.payload);
    return out;
  }
};

}  // namespace corvanth::testing_support
