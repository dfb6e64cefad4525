// The page bridge's wire format: what a page may post and what it is refused.
#include "bridge/request.h"

#include <gtest/gtest.h>

#include <string>

#include "dispatch/dispatcher.h"
#include "recording_reply.h"

namespace corvanth {
namespace {

TEST(BridgeRequest, MalformedMessagesAreRefusedNeverThrown) {
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "malformed command message: not JSON"},
      {"", "malformed command message: not JSON"},
      {"[1,2]", "malformed command message: not an object"},
      {"{}", "malformed command message: no command name"},
      {R"({"name": 5})", "malformed command message: no command name"},
      {R"({"name": "x", "args": [1]})", "malformed command message: arguments must be an object"},
      {R"({"name": "x", "args": "a"})", "malformed command message: arguments must be an object"},
      {R"({"name": "x", "bytes": "***"})", "malformed command message: bytes must be Base64 text"},
      {R"({"name": "x", "bytes": 12})", "malformed command message: bytes must be Base64 text"},
      {"{\"name\": \"x\xff\"}", "malformed command message: not JSON"},
  };
  for (const auto& [text, refusal] : cases) {
    auto parsed = parse_bridge_request(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    EXPECT_EQ(std::get<std::string>(parsed), refusal) << text;
  }
}

TEST(BridgeRequest, WellFormedMessages) {
  auto plain = parse_bridge_request(R"({"name":"app_names","args":{"programs":["excel"]}})");
  ASSERT_TRUE(std::holds_alternative<BridgeRequest>(plain));
  EXPECT_EQ(std::get<BridgeRequest>(plain).name, "app_names");
  EXPECT_EQ(std::get<Json>(std::get<BridgeRequest>(plain).payload)["programs"][0], "excel");

  auto no_args = parse_bridge_request(R"({"name":"get_settings"})");
  EXPECT_TRUE(std::get<Json>(std::get<BridgeRequest>(no_args).payload).is_object());

  auto bytes = parse_bridge_request(R"({"name":"open_page","bytes":"AQID"})");
  EXPECT_EQ(std::get<Bytes>(std::get<BridgeRequest>(bytes).payload).data, (std::vector<unsigned char>{1, 2, 3}));
}

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The arguments object itself is one level, so an argument may nest one level less.
TEST(BridgeRequest, NestingIsReadUpToTheLimitAndNeverBeyond) {
  auto deepest = parse_bridge_request(R"({"name":"x","args":{"v":)" + nested(strict_json::kMaxDepth - 2) + "}}");
  ASSERT_TRUE(std::holds_alternative<BridgeRequest>(deepest));
  EXPECT_FALSE(std::get<BridgeRequest>(deepest).too_deep_key);

  // A million levels is read without recursion and names its argument.
  for (std::size_t depth : {strict_json::kMaxDepth, std::size_t{1'000'000}}) {
    auto parsed = parse_bridge_request(R"({"args":{"a":1,"deep":)" + nested(depth) + R"(},"name":"x"})");
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(parsed)) << depth;
    EXPECT_EQ(std::get<BridgeRequest>(parsed).too_deep_key, "deep") << depth;
  }
  // Depth outside the arguments makes the message itself malformed.
  auto elsewhere = parse_bridge_request(R"({"name":"x","other":)" + nested(1'000) + "}");
  ASSERT_TRUE(std::holds_alternative<std::string>(elsewhere));
  // And broken brackets inside the skipped part are still a syntax error.
  auto broken = parse_bridge_request(R"({"name":"x","args":{"v":)" + std::string(500, '[') + "}}}");
  ASSERT_TRUE(std::holds_alternative<std::string>(broken));
}

// Whatever the command, known, unknown or without a body yet, deep nesting
// gets the invalid-arguments refusal, and a body never sees it.
TEST(BridgeRequest, DeepNestingIsRefusedForEveryCommandName) {
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  bool ran = false;
  dispatcher.set_body("app_names", [&](const Call&) {
    ran = true;
    return Answer::ok();
  });
  for (const char* name : {"app_names", "save_player_preferences", "no_such_command"}) {
    auto parsed = parse_bridge_request(std::string(R"({"name":")") + name + R"(","args":{"programs":)" +
                                       nested(100'000, "\"x\"") + "}}");
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(parsed)) << name;
    auto& request = std::get<BridgeRequest>(parsed);
    auto reply = std::make_shared<RecordingReply>();
    dispatcher.handle(Message{request.name, std::move(request.payload), "settings", reply, request.source,
                              request.too_deep_key});
    EXPECT_EQ(reply->value, "invalid args `programs` for command `" + std::string(name) + "`: " + too_deep_reason())
        << name;
  }
  EXPECT_FALSE(ran);
}

TEST(BridgeRequest, OversizedMessagesAreRefusedBeforeParsing) {
  std::string huge = R"({"name":"picture_read","args":{"text":")" + std::string(kMaxMessageBytes, 'a') + R"("}})";
  auto parsed = parse_bridge_request(huge);
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_EQ(std::get<std::string>(parsed), "malformed command message: larger than 40 MiB");
  // Just under the limit is read: a large picture still goes through.
  huge = R"({"name":"picture_read","args":{"text":")" + std::string(kMaxMessageBytes - 64, 'a') + R"("}})";
  EXPECT_TRUE(std::holds_alternative<BridgeRequest>(parse_bridge_request(huge)));
}

}  // namespace
}  // namespace corvanth
