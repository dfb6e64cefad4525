// The player window's HTTP client: which fetches leave the program (the
// window, the API's origin, tricks in the address), and how a request's
// answer reaches its window (events in order, Base64 pieces, cancel, the
// limits, a refused redirect) over a client whose answers the test writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "dispatch/dispatcher.h"
#include "fakes/fake_stream_http.h"
#include "page_fetch/page_fetch.h"
#include "page_fetch/scope.h"
#include "recording_reply.h"
#include "recording_shell.h"

namespace corvanth {
namespace {

TEST(FetchScope, SendsOnlyThePlayersFetchesToTheApiOrigin) {
  const std::string dev = "http://127.0.0.1:8080";
  const std::string prod = "https://api.kelto.example";
  struct Case {
    const char* window;
    std::string url;
    std::string api;
    const char* sent;  // nullptr: refused
  } cases[] = {
      {"player", dev + "/v1/ai/text", dev, "http://127.0.0.1:8080/v1/ai/text"},
      {"player", dev + "/v1/ai/text?x=1#frag", dev, "http://127.0.0.1:8080/v1/ai/text?x=1"},
      {"player", "HTTP://127.0.0.1:8080", dev, "http://127.0.0.1:8080/"},
      {"player", prod + "/v1/events", prod, "https://api.kelto.example/v1/events"},
      {"player", "https://API.Kelto.example:443/v1/me", prod, "https://api.kelto.example/v1/me"},
      // other windows, and labels that only look like the player's
      {"settings", dev + "/v1/ai/text", dev, nullptr},
      {"player2", dev + "/v1/ai/text", dev, nullptr},
      {"Player", dev + "/v1/ai/text", dev, nullptr},
      {"", dev + "/v1/ai/text", dev, nullptr},
      // other origins
      {"player", "http://127.0.0.2:8080/v1/ai/text", dev, nullptr},
      {"player", "http://localhost:8080/v1/ai/text", dev, nullptr},
      {"player", "http://127.0.0.1:8081/v1/ai/text", dev, nullptr},
      {"player", "http://127.0.0.1/v1/ai/text", dev, nullptr},
      {"player", "http://api.kelto.example/v1/events", prod, nullptr},
      {"player", "https://api.kelto.example:8443/v1/events", prod, nullptr},
      {"player", "https://api.kelto.example.evil.test/v1/events", prod, nullptr},
      {"player", "https://api.kelto.example./v1/events", prod, nullptr},
      // user info and parser tricks
      {"player", "http://user:pw@127.0.0.1:8080/v1/me", dev, nullptr},
      {"player", "http://127.0.0.1:8080@evil.test/v1/me", dev, nullptr},
      {"player", "http://127.0.0.1:8080\\@evil.test/v1/me", dev, nullptr},
      {"player", "http://127.0.0.1:8080/v1/me\r\nX: y", dev, nullptr},
      {"player", "http://127.0.0.1:8080/v1/m\xc3\xa9", dev, nullptr},
      {"player", "http://127.0.0.1:/v1/me", dev, nullptr},
      {"player", "http://127.0.0.1:99999/v1/me", dev, nullptr},
      {"player", "ftp://127.0.0.1:8080/v1/me", dev, nullptr},
      {"player", "//127.0.0.1:8080/v1/me", dev, nullptr},
      {"player", "/v1/me", dev, nullptr},
      // path traversal, plain and encoded
      {"player", dev + "/v1/../../etc/passwd", dev, nullptr},
      {"player", dev + "/v1/%2e%2E/x", dev, nullptr},
      {"player", dev + "/v1/./me", dev, nullptr},
      {"player", dev + "/v1%2fme", dev, nullptr},
      {"player", dev + "/v1/me%5c..", dev, nullptr},
      {"player", dev + "/v1/me%zz", dev, nullptr},
      {"player", dev + "/v1/me%2", dev, nullptr},
      // an API address with a path keeps fetches under it
      {"player", dev + "/api/v1/me", dev + "/api/", "http://127.0.0.1:8080/api/v1/me"},
      {"player", dev + "/apiary", dev + "/api", nullptr},
      {"player", dev + "/v1/me", dev + "/api", nullptr},
      // plain http only to a loopback API
      {"player", "http://api.kelto.example/v1/me", "http://api.kelto.example", nullptr},
      {"player", "http://[::1]:8080/v1/me", "http://[::1]:8080", "http://[::1]:8080/v1/me"},
      {"player", dev + "/v1/me", "not an address", nullptr},
  };
  for (const Case& c : cases) {
    const FetchScope scope = check_fetch_scope(c.window, c.url, c.api);
    SCOPED_TRACE(std::string(c.window) + " " + c.url + " against " + c.api);
    if (c.sent) {
      ASSERT_TRUE(scope.url) << scope.refusal;
      EXPECT_EQ(*scope.url, c.sent);
    } else {
      EXPECT_FALSE(scope.url) << *scope.url;
      EXPECT_FALSE(scope.refusal.empty());
    }
  }
}

using Step = os::fake::FakeStreamHttp::Step;
const std::string kApi = "http://127.0.0.1:8080";

struct Rig {
  RecordingShell shell;
  os::fake::FakeStreamHttp http;
  PageFetchLimits limits;
  std::unique_ptr<PageFetch> fetch;

  explicit Rig(PageFetchLimits l = {}) : limits(l) {
    fetch = std::make_unique<PageFetch>(shell, http, [] { return kApi; }, limits);
  }
  Answer start(std::uint64_t id, Json extra = Json::object(), std::string window = "player") {
    Json args = {{"id", id}, {"url", kApi + "/v1/ai/text"}};
    args.update(extra);
    return fetch->start(window, args);
  }
  // The fetch events sent so far, without their ids, as "window kind".
  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const Sent& s : shell.sent())
      if (s.event == kFetchEvent) out.push_back(s.payload);
    return out;
  }
  // Waits at most five seconds for n fetch events.
  std::vector<Json> wait_for_events(std::size_t n) const {
    for (int i = 0; i < 500 && events().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return events();
  }
  bool wait_until_idle() const {
    for (int i = 0; i < 500 && fetch->running() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fetch->running() == 0;
  }
};

TEST(PageFetch, StreamsHeadPiecesAndEndToTheCallingWindowInOrder) {
  Rig rig;
  ASSERT_FALSE(rig.start(7, {{"method", "post"},
                             {"headers", {{"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"}}},
                             {"body", "{\"q\":1}"}})
                   .refused);
  ASSERT_EQ(rig.http.wait_for_requests(1), 1u);
  const os::HttpRequest sent = rig.http.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, kApi + "/v1/ai/text");
  EXPECT_EQ(sent.body, "{\"q\":1}");
  EXPECT_EQ(sent.headers, (std::vector<std::pair<std::string, std::string>>{
                              {"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"}}));

  rig.http.head(0, 200, {{"Content-Type", "text/event-stream"}});
  rig.http.body(0, "data: a\n");
  rig.http.body(0, std::string("\x00\xff\n", 3));
  rig.http.end(0);
  const auto events = rig.wait_for_events(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], Json::parse(R"({"id":7,"head":{"status":200,"headers":[["Content-Type","text/event-stream"]]}})"));
  EXPECT_EQ(events[1], Json::parse(R"({"id":7,"chunk":"ZGF0YTogYQo="})"));
  EXPECT_EQ(events[2], Json::parse(R"({"id":7,"chunk":"AP8K"})"));
  EXPECT_EQ(events[3], Json::parse(R"({"id":7,"end":true})"));
  for (const Sent& s : rig.shell.sent()) EXPECT_EQ(s.label, "player");
  EXPECT_TRUE(rig.wait_until_idle());
}

TEST(PageFetch, AJsonAnswerReachesThePageWholeWithItsEnd) {
  Rig rig;
  for (std::uint64_t id : {1, 2}) {
    ASSERT_FALSE(rig.start(id).refused);
    ASSERT_EQ(rig.http.wait_for_requests(id), id);
  }
  rig.http.head(0, 200, {{"content-type", "application/json; charset=utf-8"}});
  rig.http.head(1, 422, {{"Content-Type", "application/problem+json"}});
  for (const char* piece : {"{\"a\":", "\"12", "34\"}"}) rig.http.body(0, piece);
  rig.http.body(1, "{}");
  rig.http.end(0);
  rig.http.end(1);
  EXPECT_TRUE(rig.wait_until_idle());
  std::vector<std::string> seen;
  for (Json e : rig.events()) {
    ASSERT_TRUE(e.contains("head"));
    seen.push_back(std::to_string(e["head"]["status"].get<int>()) + " " + e["chunk"].get<std::string>() + " " +
                   e["end"].dump());
  }
  std::sort(seen.begin(), seen.end());  // the two requests run on their own threads
  // One event each, head, body and end: base64 of {"a":"1234"} and of {}.
  EXPECT_EQ(seen, (std::vector<std::string>{"200 eyJhIjoiMTIzNCJ9 true", "422 e30= true"}));
}

TEST(PageFetch, ALargeJsonAnswerComesInPiecesOfTheLimit) {
  PageFetchLimits limits;
  limits.json_piece = 4;
  Rig rig(limits);
  ASSERT_FALSE(rig.start(1).refused);
  ASSERT_EQ(rig.http.wait_for_requests(1), 1u);
  rig.http.head(0, 200, {{"Content-Type", "application/json"}});
  for (int i = 0; i < 9; ++i) rig.http.body(0, "x");
  rig.http.end(0);
  EXPECT_TRUE(rig.wait_until_idle());
  std::vector<std::string> pieces;
  for (const Json& e : rig.events())
    if (e.contains("chunk")) pieces.push_back(e["chunk"].get<std::string>());
  // base64 of xxxx, xxxx, x
  EXPECT_EQ(pieces, (std::vector<std::string>{"eHh4eA==", "eHh4eA==", "eA=="}));
  EXPECT_TRUE(rig.events().front().contains("head"));
  EXPECT_TRUE(rig.events().back()["end"]);
}

TEST(PageFetch, AJsonAnswerThatBreaksOffStillTellsItsHeadThenTheError) {
  Rig rig;
  ASSERT_FALSE(rig.start(1).refused);
  ASSERT_EQ(rig.http.wait_for_requests(1), 1u);
  rig.http.head(0, 200, {{"Content-Type", "application/json"}});
  rig.http.body(0, "{\"a\":");
  rig.http.fault(0, "connection reset");
  EXPECT_TRUE(rig.wait_until_idle());
  const auto events = rig.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["head"]["status"], 200);
  EXPECT_NE(events[1]["error"].get<std::string>().find("connection reset"), std::string::npos);
}

TEST(PageFetch, CancelStopsTheTransferAndNothingMoreReachesThePage) {
  Rig rig;
  // One at a time, so that the fake's first request is id 1's.
  ASSERT_FALSE(rig.start(1).refused);
  ASSERT_EQ(rig.http.wait_for_requests(1), 1u);
  ASSERT_FALSE(rig.start(2).refused);
  ASSERT_EQ(rig.http.wait_for_requests(2), 2u);
  rig.http.head(0, 200);
  rig.http.body(0, "first");
  ASSERT_EQ(rig.wait_for_events(2).size(), 2u);
  // Another window's cancel with the same id touches nothing.
  EXPECT_FALSE(rig.fetch->cancel("settings", {{"id", 1}}).refused);
  rig.http.body(0, "second");
  ASSERT_EQ(rig.wait_for_events(3).size(), 3u);
  EXPECT_FALSE(rig.fetch->cancel("player", {{"id", 1}}).refused);
  EXPECT_EQ(rig.http.wait_for_end(0), std::optional<bool>(true));
  rig.http.body(0, "late");
  // The other request goes on and ends normally.
  rig.http.head(1, 204);
  rig.http.end(1);
  EXPECT_EQ(rig.http.wait_for_end(1), std::optional<bool>(false));
  EXPECT_TRUE(rig.wait_until_idle());
  std::vector<std::string> seen;
  for (const Json& e : rig.events()) seen.push_back(e.dump());
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"head":{"headers":[],"status":200},"id":1})",
                                            R"({"chunk":"Zmlyc3Q=","id":1})", R"({"chunk":"c2Vjb25k","id":1})",
                                            R"({"head":{"headers":[],"status":204},"id":2})", R"({"end":true,"id":2})"}));
}

TEST(PageFetch, ACancelFreesItsPlaceAtOnce) {
  Rig rig;
  // One at a time, so that the fake's n-th request is id n+1's.
  for (std::uint64_t id = 1; id <= 6; ++id) {
    ASSERT_FALSE(rig.start(id).refused);
    ASSERT_EQ(rig.http.wait_for_requests(id), id);
  }
  EXPECT_TRUE(rig.start(7).refused);
  // Right after a cancel, before its transfer has wound down, a seventh is
  // taken and sent; its id may even be the cancelled one's.
  EXPECT_FALSE(rig.fetch->cancel("player", {{"id", 3}}).refused);
  EXPECT_FALSE(rig.start(3).refused);
  EXPECT_TRUE(rig.start(8).refused);
  ASSERT_EQ(rig.http.wait_for_requests(7), 7u);
  // The cancelled transfer ends without taking the new request's place.
  EXPECT_EQ(rig.http.wait_for_end(2), std::optional<bool>(true));
  EXPECT_EQ(rig.fetch->running(), 6u);
  EXPECT_TRUE(rig.start(8).refused);
  rig.http.head(6, 200);
  rig.http.end(6);
  for (std::size_t line : {0, 1, 3, 4, 5}) rig.http.end(line);
  EXPECT_TRUE(rig.wait_until_idle());
  // Id 3's events are the new request's whole answer; the cancelled one sent nothing.
  std::vector<std::string> third;
  for (const Json& e : rig.events())
    if (e["id"] == 3) third.push_back(e.dump());
  EXPECT_EQ(third, (std::vector<std::string>{R"({"head":{"headers":[],"status":200},"id":3})", R"({"end":true,"id":3})"}));
}

TEST(PageFetch, RefusesBeforeSendingWhatBreaksTheRulesOrLimits) {
  PageFetchLimits limits;
  limits.max_request_body = 10;
  limits.max_running = 2;
  Rig rig(limits);
  struct Case {
    const char* what;
    Json args;
    std::string window = "player";
  } cases[] = {
      {"another window", {{"id", 1}, {"url", kApi + "/v1/me"}}, "settings"},
      {"another origin", {{"id", 1}, {"url", "http://127.0.0.1:9/v1/me"}}},
      {"no id", {{"url", kApi + "/v1/me"}}},
      {"negative id", {{"id", -1}, {"url", kApi + "/v1/me"}}},
      {"body over the limit", {{"id", 1}, {"url", kApi + "/v1/me"}, {"method", "POST"}, {"body", "12345678901"}}},
      {"GET with a body", {{"id", 1}, {"url", kApi + "/v1/me"}, {"body", "x"}}},
      {"a body that is not text", {{"id", 1}, {"url", kApi + "/v1/me"}, {"method", "POST"}, {"body", {{"a", 1}}}}},
      {"an unknown method", {{"id", 1}, {"url", kApi + "/v1/me"}, {"method", "TRACE"}}},
      {"a header the client owns", {{"id", 1}, {"url", kApi + "/v1/me"}, {"headers", {{"Host", "evil.test"}}}}},
      {"a header with a line break", {{"id", 1}, {"url", kApi + "/v1/me"}, {"headers", {{"X-A", "1\r\nHost: e"}}}}},
      {"a bad header name", {{"id", 1}, {"url", kApi + "/v1/me"}, {"headers", {{"X A", "1"}}}}},
  };
  for (const Case& c : cases) EXPECT_TRUE(rig.fetch->start(c.window, c.args).refused) << c.what;
  EXPECT_EQ(rig.http.requests().size(), 0u);
  EXPECT_EQ(rig.events().size(), 0u);

  // A body at the limit goes; a third request while two run is refused, as is an id in use.
  EXPECT_FALSE(rig.start(1, {{"method", "PUT"}, {"body", "1234567890"}}).refused);
  EXPECT_TRUE(rig.start(1).refused);
  EXPECT_FALSE(rig.start(2).refused);
  EXPECT_TRUE(rig.start(3).refused);
  ASSERT_EQ(rig.http.wait_for_requests(2), 2u);
  rig.http.fault(0, "connection refused");
  rig.http.fault(1, "connection refused");
  EXPECT_TRUE(rig.wait_until_idle());
  EXPECT_FALSE(rig.start(3).refused);  // a finished request frees its place
  rig.http.end(2);
  EXPECT_TRUE(rig.wait_until_idle());
}

TEST(PageFetch, ARedirectOrAnOversizedAnswerEndsInAnErrorAndStopsTheTransfer) {
  PageFetchLimits limits;
  limits.max_answer_bytes = 8;
  Rig rig(limits);
  // One at a time, so that the fake's first request is id 1's.
  ASSERT_FALSE(rig.start(1).refused);
  ASSERT_EQ(rig.http.wait_for_requests(1), 1u);
  ASSERT_FALSE(rig.start(2).refused);
  ASSERT_EQ(rig.http.wait_for_requests(2), 2u);
  rig.http.head(0, 302, {{"Location", "http://evil.test/"}});
  rig.http.head(1, 200);
  rig.http.body(1, "12345");
  rig.http.body(1, "6789");
  EXPECT_EQ(rig.http.wait_for_end(0), std::optional<bool>(true));
  EXPECT_EQ(rig.http.wait_for_end(1), std::optional<bool>(true));
  EXPECT_TRUE(rig.wait_until_idle());
  std::vector<Json> first, second;
  for (const Json& e : rig.events()) (e["id"] == 1 ? first : second).push_back(e);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0]["error"].get<std::string>().find("redirect (302)"), std::string::npos);
  ASSERT_EQ(second.size(), 3u);  // head, the first piece, the error
  EXPECT_TRUE(second[0].contains("head"));
  EXPECT_EQ(second[1]["chunk"], "MTIzNDU=");
  EXPECT_NE(second[2]["error"].get<std::string>().find("larger than"), std::string::npos);
}

TEST(PageFetch, TheDispatcherRoutesTheOperationsWithTheCallingWindow) {
  auto shell = std::make_unique<RecordingShell>();
  os::fake::FakeStreamHttp http;
  Dispatcher dispatcher([](std::function<void()> job) { job(); });
  install_page_fetch_commands(dispatcher, std::make_shared<PageFetch>(*shell, http, [] { return kApi; }));
  auto call = [&](std::string name, std::string window, Json args) {
    auto reply = std::make_shared<RecordingReply>();
    Message message;
    message.name = std::move(name);
    message.window = std::move(window);
    message.payload = std::move(args);
    message.reply = reply;
    dispatcher.handle(std::move(message));
    return reply;
  };
  auto refused = call("http|fetch", "settings", {{"id", 1}, {"url", kApi + "/v1/me"}});
  EXPECT_EQ(refused->settled, 1);
  EXPECT_TRUE(refused->refused);
  EXPECT_EQ(refused->value, "Only the player window may use Corvanth's HTTP client.");
  EXPECT_EQ(http.requests().size(), 0u);

  auto sent = call("http|fetch", "player", {{"id", 1}, {"url", kApi + "/v1/me"}});
  EXPECT_EQ(sent->settled, 1);
  EXPECT_FALSE(sent->refused);
  ASSERT_EQ(http.wait_for_requests(1), 1u);
  auto cancelled = call("http|cancel", "player", {{"id", 1}});
  EXPECT_FALSE(cancelled->refused);
  EXPECT_EQ(http.wait_for_end(0), std::optional<bool>(true));
}

}  // namespace
}  // namespace corvanth
