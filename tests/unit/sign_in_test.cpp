// Sign-in: the requests' rules (form bytes, answers, token records, tokens
// never over plain HTTP), the session and its refresh, the start-up restore,
// sign-out, api_access, and the browser sign-in against a scripted service
// and a loopback fed by the test.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "auth/account_status.h"
#include "auth/requests.h"
#include "auth/session.h"
#include "auth/sign_in.h"
#include "bridge/redact.h"
#include "dispatch/dispatcher.h"
#include "endpoints/endpoints.h"
#include "recording_reply.h"
#include "sign_in_rig.h"

namespace corvanth {
namespace {

using testing_support::SignInRig;
using testing_support::tokens_json;
using os::fake::json_answer;

std::string failure_text(const Outcome<strict_json::Value>& outcome) {
  return std::holds_alternative<Failure>(outcome) ? std::get<Failure>(outcome).text : "(a value)";
}

// --- Requests ----------------------------------------------------------------

TEST(FormEncoding, KeepsTheUnreservedCharactersAndEncodesEveryOtherByte) {
  EXPECT_EQ(form_encode("a b&c"), "a+b%26c");
  EXPECT_EQ(form_encode("!()*-._~AZaz09"), "!()*-._~AZaz09");
  EXPECT_EQ(form_encode("=/\n\xC3\xA9"), "%3D%2F%0A%C3%A9");
  EXPECT_EQ(form_body({{"grant_type", "refresh_token"}, {"x y", "a&b=c"}}), "grant_type=refresh_token&x+y=a%26b%3Dc");
}

TEST(ReadJsonAnswer, AnswersOneJsonValueOrSaysWhatWentWrong) {
  struct Case {
    long status;
    std::string body;
    std::optional<std::string> fault;
    std::string expected;  // "ok" for a value, else the start of the failure text
  };
  const std::vector<Case> cases = {
      {401, R"({"secret":"x"})", std::nullopt, "Corvanth's server answered 401"},
      {503, "", std::nullopt, "Corvanth's server answered 503"},
      {200, "[1, 2] \n\t", std::nullopt, "ok"},
      {200, "\"text\"", std::nullopt, "ok"},
      {200, "", std::nullopt, "EOF while parsing"},
      {200, "{} x", std::nullopt, "trailing"},
      {200, "<!doctype html><p>Hello</p>", std::nullopt, "expected value"},
      {200, "\"\xFF\"", std::nullopt, "the answer is not UTF-8 text"},
      {200, std::string(100000, '['), std::nullopt, "recursion limit"},
      {200, "{}", std::string("the answer is larger than 10485760 bytes"), "the answer is larger than 10485760 bytes"},
  };
  for (const Case& c : cases) {
    auto outcome = read_json_answer(os::HttpAnswer{c.status, c.body, c.fault});
    if (c.expected == "ok") {
      EXPECT_TRUE(std::holds_alternative<strict_json::Value>(outcome)) << c.body << ": " << failure_text(outcome);
    } else {
      EXPECT_NE(failure_text(outcome).find(c.expected), std::string::npos)
          << c.body.substr(0, 40) << " gave " << failure_text(outcome);
    }
  }
}

TEST(TokensRecord, IsReadStrictly) {
  const auto read = [](const std::string& text) -> std::optional<Tokens> {
    try {
      return read_tokens(strict_json::parse(text));
    } catch (const strict_json::ReadError&) {
      return std::nullopt;
    }
  };
  auto full = read(R"({"access_token":"a","refresh_token":"r","expires_in":60,"token_type":"Bearer","x":[1]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->access_token, "a");
  EXPECT_EQ(full->refresh_token, "r");
  EXPECT_EQ(full->expires_in, 60u);
  auto bare = read(R"({"access_token":"a","refresh_token":null,"expires_in":null})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->refresh_token);
  EXPECT_FALSE(bare->expires_in);
  for (const char* bad : {R"({"refresh_token":"r"})", R"({"access_token":5})", R"({"access_token":"a","expires_in":-1})",
                          R"({"access_token":"a","expires_in":3600.0})", R"({"access_token":"a","expires_in":1e3})",
                          R"({"access_token":"a","expires_in":"60"})", R"({"access_token":"a","access_token":"b"})",
                          R"(["a","r",60])", R"("a")"})
    EXPECT_FALSE(read(bad)) << bad;
}

TEST(TokenForm, PostsTheFormAndTellsRefusalsFromSilence) {
  SignInRig rig;
  rig.http.answer("POST /oauth/token", 200, tokens_json("a", "r"));
  auto ok = post_token_form(rig.http, "https://id.test", {{"grant_type", "refresh_token"}, {"refresh_token", "r b&"}});
  ASSERT_TRUE(std::holds_alternative<Tokens>(ok));
  const os::HttpRequest sent = rig.http.sent().at(0);
  EXPECT_EQ(sent.url, "https://id.test/oauth/token");
  EXPECT_EQ(sent.body, "grant_type=refresh_token&refresh_token=r+b%26");
  EXPECT_EQ(sent.headers, (decltype(sent.headers){{"Content-Type", "application/x-www-form-urlencoded"}}));

  const std::vector<std::pair<os::HttpResult, std::string_view>> cases = {
      {json_answer(400, R"({"error":"invalid_grant"})"), kTokenRefusedText},
      {json_answer(500, ""), kTokenRefusedText},
      {json_answer(200, "<html>"), NETWORK_TEXT},
      {json_answer(200, R"({"token_type":"Bearer"})"), NETWORK_TEXT},
      {os::HttpNoAnswer{"Connection refused"}, NETWORK_TEXT},
  };
  for (const auto& [answer, text] : cases) {
    rig.http.on("POST /oauth/token", [answer](const os::HttpRequest&) { return answer; });
    auto outcome = post_token_form(rig.http, "https://id.test", {});
    ASSERT_TRUE(std::holds_alternative<Failure>(outcome));
    EXPECT_EQ(std::get<Failure>(outcome).text, text);
  }
}

TEST(TokenSafety, ATokenGoesOverPlainHttpOnlyToLoopback) {
  for (const char* url : {"https://api.example", "http://127.0.0.1:8080", "http://127.1.2.3", "http://localhost:9",
                          "http://[::1]:80", "HTTP://127.0.0.1"})
    EXPECT_TRUE(may_carry_token(url)) << url;
  for (const char* url : {"http://api.example", "http://127.0.0.1.evil.example", "http://127.0.0.1@evil.example",
                          "https://user@api.example", "ftp://127.0.0.1", "http://", "http://127.0.0.256",
                          "http://localhost.evil.example", " https://api.example"})
    EXPECT_FALSE(may_carry_token(url)) << url;

  SignInRig rig;
  rig.http.answer("GET /v1/me", 200, "{}");
  // Nothing was sent, so nothing was refused by a service: the request had
  // no answer, and a stored sign-in is kept.
  EXPECT_EQ(failure_text(api_get(rig.http, "http://api.example", "secret", "/v1/me")), NETWORK_TEXT);
  EXPECT_EQ(failure_text(api_put(rig.http, "http://api.example", "secret", "/v1/me", "{}")), NETWORK_TEXT);
  auto token_form = post_token_form(rig.http, "http://id.example", {{"refresh_token", "secret"}});
  EXPECT_EQ(std::get<Failure>(token_form).text, NETWORK_TEXT);
  EXPECT_TRUE(rig.http.sent().empty());
  // The unsigned request carries nothing and may go anywhere.
  EXPECT_EQ(failure_text(api_get_unsigned(rig.http, "http://api.example", "/v1/me")), "(a value)");
}

// A mistyped service address is used as it was set, and every request to it
// fails before anything is sent, as a request that got no answer: no token,
// no refresh token, nothing unsigned either; the log says why.
TEST(TokenSafety, AnAddressTheClientCannotReadIsRefusedBeforeAnythingIsSent) {
  for (const char* api : {"", "api.example", "https//api.example", "https://api.example /v1", " https://api.example",
                          "https://user:pw@api.example", "http://127.0.0.1:1\\@10.9.9.9:9999", "javascript:alert(1)",
                          "https://[::1%25eth0]:8080"}) {
    SCOPED_TRACE(api);
    SignInRig rig;
    rig.env["CORVANTH_API_URL"] = api;
    rig.env["CORVANTH_OAUTH_ISSUER"] = api;
    const Endpoints endpoints = rig.ctx.endpoints();
    EXPECT_EQ(endpoints.api_url, api) << "used as set";
    testing::internal::CaptureStderr();
    EXPECT_EQ(failure_text(api_get(rig.http, endpoints.api_url, "secret", "/v1/me")), NETWORK_TEXT);
    EXPECT_EQ(failure_text(api_put(rig.http, endpoints.api_url, "secret", "/v1/me", "{}")), NETWORK_TEXT);
    EXPECT_EQ(failure_text(api_get_unsigned(rig.http, endpoints.api_url, "/v1/desktop/requirements")), NETWORK_TEXT);
    const auto token_form = post_token_form(rig.http, endpoints.oauth_issuer, {{"refresh_token", "secret"}});
    ASSERT_TRUE(std::holds_alternative<Failure>(token_form));
    EXPECT_EQ(std::get<Failure>(token_form).text, NETWORK_TEXT);
    const auto with_token = send_with_token(rig.http, {"GET", endpoints.api_url + "/v1/me", {{"Authorization", "Bearer secret"}}});
    ASSERT_TRUE(std::holds_alternative<os::HttpNoAnswer>(with_token));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("CORVANTH_AUTH refused a request to an address that cannot be read one way only"), std::string::npos);
    EXPECT_EQ(said.find("secret"), std::string::npos);
    EXPECT_TRUE(rig.http.sent().empty()) << "nothing leaves";
  }
}

TEST(ApiRequests, SendTheirHeadersInOrder) {
  SignInRig rig;
  rig.http.answer("PUT /v1/privacy/consents", 200, "{}");
  api_put(rig.http, "https://api.test", "tok", "/v1/privacy/consents", R"({"a":1})");
  const os::HttpRequest put = rig.http.sent().at(0);
  EXPECT_EQ(put.headers, (decltype(put.headers){{"Authorization", "Bearer tok"},
                                                 {"X-Kelto-Platform", "windows"},
                                                 {"Content-Type", "application/json; charset=utf-8"}}));
  EXPECT_EQ(put.body, R"({"a":1})");
  // Base and path are joined as they are.
  api_get(rig.http, "https://api.test/", "tok", "/v1/me");
  EXPECT_EQ(rig.http.sent().at(1).url, "https://api.test//v1/me");
}

// --- The session ---------------------------------------------------------------

TEST(StoreSession, KeepsNothingItCannotKeepAndNamesWhatWentWrong) {
  SignInRig rig;
  rig.sign_in("a1", "r1");
  EXPECT_EQ(session_info(rig.auth).serial, 1u);

  // No refresh token and none before: refused, the earlier session stays.
  auto none = store_session(rig.ctx, rig.ctx.endpoints(), Tokens{"a2", std::nullopt, 60}, std::nullopt);
  EXPECT_EQ(std::get<Failure>(none).text, kNoStayingText);
  rig.store.fault = os::CredentialFault::Unavailable;
  auto missing = store_session(rig.ctx, rig.ctx.endpoints(), Tokens{"a2", "r2", 60}, std::nullopt);
  EXPECT_EQ(std::get<Failure>(missing).text, kKeychainMissingText);
  rig.store.fault = os::CredentialFault::WriteFailed;
  auto refused = store_session(rig.ctx, rig.ctx.endpoints(), Tokens{"a2", "r2", 60}, std::nullopt);
  EXPECT_EQ(std::get<Failure>(refused).text, kKeychainWriteText);
  rig.store.fault.reset();
  EXPECT_EQ(access_token(rig.ctx), "a1");
  EXPECT_EQ(rig.store.stored(), "r1");
  EXPECT_EQ(session_info(rig.auth).serial, 1u);
}

TEST(StoreSession, TakesTheAddressFromTheApiElseFromUserinfo) {
  struct Case {
    long me_status;
    std::string me;
    long info_status;
    std::string info;
    std::optional<std::string> email;
    std::optional<std::string_view> message;
    bool asks_userinfo;
  };
  const std::vector<Case> cases = {
      {200, R"({"email":""})", 200, R"({"email":"x@y"})", "", std::nullopt, false},
      {200, R"({"email":null,"id":1})", 200, R"({"email":"i@y"})", "i@y", std::nullopt, true},
      {200, "{}", 500, "<html>oops</html>", std::nullopt, std::nullopt, true},
      {503, "", 200, "{}", std::nullopt, kNoEmailText, false},
      {200, R"({"email":5})", 200, "{}", std::nullopt, kNoEmailText, false},
  };
  for (const Case& c : cases) {
    SignInRig rig;
    rig.http.answer("GET /v1/me", c.me_status, c.me);
    rig.http.answer("GET /oauth/userinfo", c.info_status, c.info);
    auto outcome = store_session(rig.ctx, rig.ctx.endpoints(), Tokens{"a", "r", 3600}, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(outcome)) << c.me;
    EXPECT_EQ(std::get<std::optional<std::string>>(outcome), c.message) << c.me;
    EXPECT_EQ(get_account(rig.auth).email, c.email) << c.me;
    EXPECT_EQ(rig.http.count("GET /oauth/userinfo"), c.asks_userinfo ? 1u : 0u) << c.me;
  }
}

TEST(AccessToken, RefreshesWhenAMinuteOrLessRemainsAndSavesARotatedTokenFirst) {
  SignInRig rig;
  rig.sign_in("a1", "r1", 3600);
  rig.http.answer("POST /oauth/token", 200, tokens_json("a2", "r2", 60));
  EXPECT_EQ(access_token(rig.ctx), "a1");
  rig.clock.advance(std::chrono::seconds(3540));  // 60 s left
  EXPECT_EQ(access_token(rig.ctx), "a2");
  EXPECT_EQ(rig.http.sent().at(0).body, "grant_type=refresh_token&refresh_token=r1&client_id=corvanth-dev-cli");
  EXPECT_EQ(rig.store.stored(), "r2");
  // A lifetime of 60 s or less: every call refreshes.
  rig.http.answer("POST /oauth/token", 200, R"({"access_token":"a3","expires_in":null})");
  EXPECT_EQ(access_token(rig.ctx), "a3");
  EXPECT_EQ(rig.store.stored(), "r2");  // no new refresh token: the old one stays
  EXPECT_EQ(access_token(rig.ctx), "a3");
  EXPECT_EQ(rig.http.count("POST /oauth/token"), 2u);
  EXPECT_EQ(session_info(rig.auth).serial, 1u);

  // A rotated token that cannot be saved: no token, nothing changes.
  rig.clock.advance(std::chrono::hours(2));
  rig.http.answer("POST /oauth/token", 200, tokens_json("a4", "r4"));
  rig.store.fault = os::CredentialFault::WriteFailed;
  EXPECT_EQ(access_token(rig.ctx), std::nullopt);
  rig.store.fault.reset();
  EXPECT_EQ(rig.store.stored(), "r2");
  rig.http.answer("POST /oauth/token", 401, "");
  EXPECT_EQ(access_token(rig.ctx), std::nullopt);
  EXPECT_TRUE(session_info(rig.auth).exists);  // a refused refresh keeps the session; the next call tries again
}

TEST(AccessToken, TwoThreadsNearExpiryCauseOneRefresh) {
  SignInRig rig;
  rig.sign_in("a1", "r1", 30);
  std::atomic<int> refreshes{0};
  rig.http.on("POST /oauth/token", [&](const os::HttpRequest&) {
    ++refreshes;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the second caller arrives meanwhile
    return json_answer(200, tokens_json("a2", "r2"));
  });
  std::optional<std::string> first, second;
  std::thread one([&] { first = access_token(rig.ctx); });
  std::thread two([&] { second = access_token(rig.ctx); });
  one.join();
  two.join();
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(first, "a2");
  EXPECT_EQ(second, "a2");
}

TEST(AccessToken, TheMainThreadNeverWaitsBehindARefresh) {
  SignInRig rig;
  rig.sign_in("a1", "r1", 30);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  rig.http.on("POST /oauth/token", [&](const os::HttpRequest&) {
    entered.set_value();
    released.wait();
    return json_answer(200, tokens_json("a2", "r2"));
  });
  // sign_out's store work runs on its own thread here, as in the program.
  std::vector<std::thread> started;
  rig.ctx.start_thread = [&](std::function<void()> body) { started.emplace_back(std::move(body)); };
  auto refresh = std::async(std::launch::async, [&] { return access_token(rig.ctx); });
  entered.get_future().wait();
  auto main_side = std::async(std::launch::async, [&] {
    const AccountStatus status = get_account(rig.auth);
    sign_out(rig.ctx);
    return status.signed_in;
  });
  ASSERT_EQ(main_side.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the main thread waited";
  EXPECT_TRUE(main_side.get());
  release.set_value();
  EXPECT_EQ(refresh.get(), std::nullopt);  // signed out meanwhile: the refreshed session is not kept
  for (auto& t : started) t.join();
  EXPECT_FALSE(session_info(rig.auth).exists);
  EXPECT_EQ(rig.store.stored(), std::nullopt);  // the rotated token was deleted after it was saved
  // Both the session's token and the rotated one were revoked.
  std::vector<std::string> revoked;
  for (const os::HttpRequest& r : rig.http.sent())
    if (r.url.ends_with("/oauth/token/revoke")) revoked.push_back(r.body);
  EXPECT_EQ(revoked, (std::vector<std::string>{"token=r1&client_id=corvanth-dev-cli", "token=r2&client_id=corvanth-dev-cli"}));
}

// --- The start-up restore --------------------------------------------------------

TEST(RestoreSession, FollowsTheServiceAnswer) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<os::HttpResult> answer;
    bool signed_in;
    std::optional<std::string> kept;
    std::optional<std::string> message;  // of the one event, or no event when the case stores nothing
    bool event;
    std::optional<std::string> issuer = std::nullopt;  // CORVANTH_OAUTH_ISSUER as set
  };
  const std::string network(NETWORK_TEXT);
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, false},
      {"r1", os::HttpNoAnswer{"refused"}, false, "r1", network, true},
      {"r1", json_answer(200, "<html>"), false, "r1", network, true},
      {"r1", json_answer(400, R"({"error":"invalid_grant"})"), false, std::nullopt, std::string(kExpiredText), true},
      {"r1", json_answer(200, R"({"access_token":"a"})"), true, "r1", std::nullopt, true},
      {"r1", json_answer(200, tokens_json("a", "r2")), true, "r2", std::nullopt, true},
      // An issuer address the client cannot read, or plain HTTP to another
      // computer: nothing is sent, so the service refused nothing and the
      // sign-in is kept for when the address is mended.
      {"r1", std::nullopt, false, "r1", network, true, "https//id.example"},
      {"r1", std::nullopt, false, "r1", network, true, " http://127.0.0.1:8080"},
      {"r1", std::nullopt, false, "r1", network, true, "http://127.0.0.1:99999"},
      {"r1", std::nullopt, false, "r1", network, true, "http://evil.test:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.issuer.value_or("the default issuer"));
    SignInRig rig;
    if (c.issuer) rig.env["CORVANTH_OAUTH_ISSUER"] = *c.issuer;
    testing::internal::CaptureStderr();
    if (c.stored) rig.store.save("app.corvanth.desktop", "refresh-token", *c.stored);
    if (c.answer) rig.http.on("POST /oauth/token", [a = *c.answer](const os::HttpRequest&) { return a; });
    rig.http.answer("GET /v1/me", 200, R"({"email":"ada@example.test"})");
    start_restore_session(rig.ctx);
    EXPECT_EQ(session_info(rig.auth).exists, c.signed_in);
    EXPECT_EQ(rig.store.stored(), c.kept);
    const auto events = rig.account_events();
    ASSERT_EQ(events.size(), c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_EQ(events[0]["message"], c.message ? Json(*c.message) : Json(nullptr));
      EXPECT_EQ(events[0]["signedIn"], c.signed_in);
      if (c.signed_in) {
        EXPECT_EQ(events[0]["email"], "ada@example.test");
      }
    }
    if (!c.stored || c.issuer) {
      EXPECT_TRUE(rig.http.sent().empty());
    }
    testing::internal::GetCapturedStderr();
  }
}

TEST(RestoreSession, ARaceWithASignInLeavesStoreAndMemoryAlike) {
  SignInRig rig;
  rig.store.save("app.corvanth.desktop", "refresh-token", "old");
  rig.http.answer("GET /v1/me", 200, "{}");
  // While the restore waits for the service, a browser sign-in stores its session.
  rig.http.on("POST /oauth/token", [&](const os::HttpRequest& request) {
    if (request.body.find("refresh_token=old") != std::string::npos)
      store_session(rig.ctx, rig.ctx.endpoints(), Tokens{"browser-access", "browser-refresh", 3600}, std::nullopt);
    return json_answer(200, tokens_json("restored-access", "restored-refresh"));
  });
  restore_session(rig.ctx);
  EXPECT_EQ(rig.store.stored(), "browser-refresh");
  EXPECT_EQ(access_token(rig.ctx), "browser-access");
}

// --- Sign-out and api_access -----------------------------------------------------

TEST(SignOut, DropsTheSessionDeletesTheStoredTokenAndRevokesIt) {
  SignInRig rig;
  rig.sign_in("a1", "r1");
  sign_out(rig.ctx);
  EXPECT_FALSE(session_info(rig.auth).exists);
  EXPECT_EQ(rig.store.stored(), std::nullopt);
  ASSERT_EQ(rig.http.calls(), (std::vector<std::string>{"POST /oauth/token/revoke"}));
  EXPECT_EQ(rig.http.sent()[0].body, "token=r1&client_id=corvanth-dev-cli");
  const auto sent = rig.shell.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, "account");
  EXPECT_EQ(sent[0].payload, Json::parse(R"({"signedIn":false,"busy":false,"email":null,"message":"You're signed out.","link":null})"));
  EXPECT_EQ(sent[1].label, "player");
  EXPECT_EQ(sent[1].event, "player:preferences");

  // Not signed in: the stored token goes anyway, and nothing is revoked.
  SignInRig bare;
  bare.store.save("app.corvanth.desktop", "refresh-token", "left-over");
  sign_out(bare.ctx);
  EXPECT_EQ(bare.store.stored(), std::nullopt);
  EXPECT_TRUE(bare.http.sent().empty());
}

TEST(ApiAccess, AnswersATokenToThePlayerWindowAlone) {
  SignInRig rig;
  rig.sign_in("a1", "r1");
  Dispatcher dispatcher([](std::function<void()> job) { job(); });
  install_auth_commands(dispatcher, rig.ctx);
  const auto call = [&](const char* window) {
    auto reply = std::make_shared<RecordingReply>();
    dispatcher.handle(Message{"api_access", Json::object(), std::string(window), reply});
    return reply;
  };
  auto player = call("player");
  EXPECT_FALSE(player->refused);
  EXPECT_EQ(player->text, R"({"apiUrl":"https://api.test","token":"a1","version":"1.0.7","platform":"windows"})");
  // The other windows get the same answer without the token.
  for (const char* other : {"settings", "pill", "card", "snip-0"}) {
    auto bare = call(other);
    EXPECT_FALSE(bare->refused) << other;
    EXPECT_EQ(bare->text, R"({"apiUrl":"https://api.test","token":null,"version":"1.0.7","platform":"windows"})") << other;
  }
  sign_out(rig.ctx);
  EXPECT_EQ(call("player")->value["token"], nullptr);
  // The test-mode log of a reply never holds the token itself.
  EXPECT_EQ(redact_tokens(player->text),
            R"({"apiUrl":"https://api.test","token":"[token: 2 bytes]","version":"1.0.7","platform":"windows"})");
  EXPECT_EQ(redact_tokens(R"({"refresh_token":"r","nested":[{"accessToken":"abc"}],"n":1})"),
            R"({"refresh_token":"[token: 1 bytes]","nested":[{"accessToken":"[token: 3 bytes]"}],"n":1})");
}

// --- The browser sign-in -----------------------------------------------------------

TEST(Pkce, IsTheS256PairOfRfc7636) {
  SignInRig rig;
  const Pkce pkce = new_pkce(rig.crypto);
  EXPECT_EQ(pkce.verifier.size(), 43u);
  EXPECT_EQ(pkce.state.size(), 43u);
  EXPECT_EQ(pkce.verifier, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";  // RFC 7636, appendix B
  const auto digest = os::system_crypto().sha256(verifier);
  EXPECT_EQ(base64url(digest.data(), digest.size()), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(pkce.challenge, [&] {
    const auto d = os::system_crypto().sha256(pkce.verifier);
    return base64url(d.data(), d.size());
  }());
}

TEST(AuthorizeUrl, ListsItsPairsInOrderWithTheFormSerializer) {
  const Pkce pkce{"v", "CHAL-_", "ST.*"};
  auto url = authorize_url("https://id.test", "corvanth-dev-cli", redirect_uri(47219), pkce);
  EXPECT_EQ(std::get<std::string>(url),
            "https://id.test/oauth/authorize?response_type=code&client_id=corvanth-dev-cli"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A47219%2Fcallback&scope=profile+email+offline_access"
            "&state=ST.*&code_challenge=CHAL-_&code_challenge_method=S256");
  EXPECT_TRUE(std::holds_alternative<Failure>(authorize_url("not an address", "c", "r", pkce)));
}

TEST(ReadCallback, JudgesOneRequestLine) {
  const std::string s = "S";
  struct Case {
    std::string line;
    std::string expected;  // "not ours", "code:<value>", or the failure text
  };
  const std::vector<Case> cases = {
      {"GET /callback?code=abc&state=S HTTP/1.1\r\n", "code:abc"},
      {"POST /callback?state=S&code=a%2Bb+c HTTP/1.0\r\n", "code:a+b c"},
      {"GET /callback?state=S&state=X&code=1 HTTP/1.1", "code:1"},
      {"GET /favicon.ico HTTP/1.1\r\n", "not ours"},
      {"GET /callbackx?state=S&code=1 HTTP/1.1", "not ours"},
      {"GET http://evil.example/callback?state=S&code=1 HTTP/1.1", "not ours"},
      {"GET", "not ours"},
      {"", "not ours"},
      {"GET /callback?state=S&code=\xFF HTTP/1.1", "not ours"},
      {"GET /callback?code=1 HTTP/1.1", std::string(kMismatchText)},
      {"GET /callback?state=T&code=1 HTTP/1.1", std::string(kMismatchText)},
      {"GET /callback?error=access_denied HTTP/1.1", std::string(kMismatchText)},
      {"GET /callback?state=S&error=access_denied&code=1 HTTP/1.1", std::string(kCancelledText)},
      {"GET /callback?state=S&error= HTTP/1.1", std::string(kRefusedText)},
      {"GET /callback?state=S&error=server_error HTTP/1.1", std::string(kRefusedText)},
      {"GET /callback?state=S&code= HTTP/1.1", std::string(kIncompleteText)},
      {"GET /callback?state=S HTTP/1.1", std::string(kIncompleteText)},
  };
  for (const Case& c : cases) {
    const CallbackAnswer answer = read_callback(c.line, s);
    std::string got = std::holds_alternative<NotOurs>(answer) ? "not ours"
                      : std::holds_alternative<CallbackCode>(answer)
                          ? "code:" + std::get<CallbackCode>(answer).code
                          : std::get<CallbackFailure>(answer).text;
    EXPECT_EQ(got, c.expected) << c.line;
  }
}

TEST(BrowserPage, IsTheFixedPageWithItsTextEscaped) {
  EXPECT_EQ(page_answer("404 Not Found", "<b>&\"'"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 189\r\n"
            "Connection: close\r\nCache-Control: no-store\r\n\r\n"
            "<!doctype html><meta charset=utf-8><title>Corvanth</title><body style=\"font:16px system-ui;display:grid;"
            "place-items:center;height:90vh;color:#030b3b\"><p>&lt;b&gt;&amp;&quot;&#39;</p></body>");
}

struct BrowserSignIn : ::testing::Test {
  SignInRig rig;
  void SetUp() override {
    rig.env["CORVANTH_TEST_PRINT_SIGN_IN_LINK"] = "";
    rig.ctx.sign_in_wait = std::chrono::seconds(20);
    rig.http.answer("GET /v1/me", 200, R"({"email":"ada@example.test"})");
  }
  // The state of the rig's attempt number `attempt` (from 0): each takes 64
  // counted random bytes, the verifier's 32 and then the state's.
  static std::string state(int attempt = 0) {
    unsigned char bytes[32];
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(64 * attempt + 32 + i);
    return base64url(bytes, 32);
  }
};

TEST_F(BrowserSignIn, AnswersStrangersAndWrongStatesAndSignsInWithTheRightCallback) {
  std::string verifier_sent;
  rig.http.on("POST /oauth/token", [&](const os::HttpRequest& request) {
    verifier_sent = request.body;
    return json_answer(200, tokens_json("a1", "r1"));
  });
  const auto icon = rig.loopback.connect("GET /favicon.ico HTTP/1.1\r\n");
  const auto forged = rig.loopback.connect("GET /callback?code=evil&state=guess HTTP/1.1\r\n");
  const auto slow = rig.loopback.connect("");  // sent nothing before its time ran out
  const auto real = rig.loopback.connect("GET /callback?code=the-code&state=" + state() + " HTTP/1.1\r\n");
  std::vector<bool> waits;  // what the player is told: step aside, come back
  rig.ctx.browser_wait = [&](bool waiting) { waits.push_back(waiting); };
  testing::internal::CaptureStderr();
  start_sign_in(rig.ctx);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(waits, (std::vector<bool>{true, false}));

  EXPECT_EQ(rig.loopback.last_port, 47219);
  EXPECT_NE(rig.loopback.exchange(icon)->written.find("404 Not Found"), std::string::npos);
  EXPECT_NE(rig.loopback.exchange(slow)->written.find("Nothing here."), std::string::npos);
  EXPECT_NE(rig.loopback.exchange(forged)->written.find("400 Bad Request"), std::string::npos);
  EXPECT_NE(rig.loopback.exchange(real)->written.find("You&#39;re signed in to Corvanth. You can close this tab."),
            std::string::npos);
  EXPECT_EQ(verifier_sent,
            "grant_type=authorization_code&code=the-code&redirect_uri=http%3A%2F%2F127.0.0.1%3A47219%2Fcallback"
            "&client_id=corvanth-dev-cli&code_verifier=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  EXPECT_EQ(rig.store.stored(), "r1");
  EXPECT_EQ(access_token(rig.ctx), "a1");

  // The link is printed in test mode, not opened; the progress event carries it.
  const auto events = rig.account_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["message"], kFinishInBrowserText);
  EXPECT_EQ(events[0]["busy"], true);
  const std::string link = events[0]["link"];
  EXPECT_EQ(printed, "CORVANTH_SIGN_IN_LINK " + link + "\n");
  EXPECT_EQ(link.rfind("https://id.test/oauth/authorize?response_type=code", 0), 0u);
  EXPECT_EQ(events[1], Json::parse(R"({"signedIn":true,"busy":false,"email":"ada@example.test","message":null,"link":null})"));
  EXPECT_FALSE(rig.auth.busy.load());
  for (const std::string& call : rig.shell.window_calls()) EXPECT_EQ(call.rfind("open ", 0), std::string::npos);
}

TEST_F(BrowserSignIn, EndsWithThePartsTexts) {
  // The port is held: at once, no progress, busy false in the event, and
  // the text names what holds it.
  rig.loopback.taken = true;
  const std::string other_program =
      "Another program is using port 47219, which Corvanth signs in through. Close that program, then try again.";
  const std::vector<std::pair<std::optional<std::string>, std::string>> holders = {
      {page_answer("404 Not Found", kNothingHereText), std::string(kPortTakenText)},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", other_program},
      {"", other_program},  // accepts and says nothing
      {std::nullopt, "Corvanth couldn't wait for the sign-in on port 47219: Address already in use"},
  };
  for (const auto& [holder, text] : holders) {
    rig.loopback.holder_answer = holder;
    const std::size_t before = rig.account_events().size();
    start_sign_in(rig.ctx);
    auto events = rig.account_events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back()["message"], text);
    EXPECT_EQ(events.back()["busy"], false);
  }
  EXPECT_EQ(rig.loopback.asked.back(), "GET / HTTP/1.0\r\n\r\n") << "a request that answers no sign-in";
  rig.loopback.taken = false;

  // Cancelled in the browser; a token answer without a refresh token (the
  // four attempts above each drew their values).
  rig.loopback.connect("GET /callback?error=access_denied&state=" + state(4) + " HTTP/1.1");
  start_sign_in(rig.ctx);
  EXPECT_EQ(rig.account_events().back()["message"], kCancelledText);
  rig.http.answer("POST /oauth/token", 200, R"({"access_token":"a"})");
  const auto no_refresh = rig.loopback.connect("GET /callback?code=c&state=" + state(5) + " HTTP/1.1");
  start_sign_in(rig.ctx);
  EXPECT_EQ(rig.account_events().back()["message"], kNoStayingText);
  EXPECT_NE(rig.loopback.exchange(no_refresh)->written.find("200 OK"), std::string::npos);
  EXPECT_FALSE(session_info(rig.auth).exists);

  // Nothing comes: the attempt ends at its deadline.
  rig.ctx.sign_in_wait = std::chrono::milliseconds(300);
  start_sign_in(rig.ctx);
  EXPECT_EQ(rig.account_events().back()["message"], kTooLongText);
}

TEST_F(BrowserSignIn, OneAttemptAtATimeAndSignOutStopsIt) {
  std::vector<std::thread> threads;
  rig.ctx.start_thread = [&](std::function<void()> body) { threads.emplace_back(std::move(body)); };
  start_sign_in(rig.ctx);
  start_sign_in(rig.ctx);  // does nothing while the first waits
  ASSERT_EQ(threads.size(), 1u);
  for (int i = 0; i < 1000 && rig.account_events().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(rig.account_events().empty());
  EXPECT_TRUE(get_account(rig.auth).busy);
  sign_out(rig.ctx);
  for (auto& t : threads) t.join();
  EXPECT_EQ(rig.loopback.listens, 1);
  const auto events = rig.account_events();
  EXPECT_EQ(events.back()["message"], kCancelledText);
  EXPECT_EQ(events.back()["busy"], false);
  EXPECT_FALSE(session_info(rig.auth).exists);
}

}  // namespace
}  // namespace corvanth
