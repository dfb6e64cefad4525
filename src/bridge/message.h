#pragma once
// One command message between a page and the native side, as the shell
// delivers it, and the reply that settles the page's promise. Replies carry
// JSON text, so that an answer keeps the key order its writer gave it.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/strict_json.h"

namespace corvanth {

using Json = nlohmann::json;

// What a body answers: JSON text (null for "nothing"), or a refusal whose
// value is the user's sentence.
struct Answer {
  bool refused = false;
  std::string json = "null";

  static Answer ok(const Json& value = nullptr) { return {false, dump(value)}; }
  // Text that is already JSON, sent as it stands (a record writer's own order).
  static Answer ok_text(std::string json_text) { return {false, std::move(json_text)}; }
  static Answer refuse(std::string sentence) { return {true, dump(Json(std::move(sentence)))}; }

 private:
  static std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
};

// Settles a page's promise with JSON text. The shell's implementation may be
// called from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const std::string& value_json) = 0;
  virtual void refuse(const std::string& value_json) = 0;
};

// Guards a reply so it is settled exactly once, whatever the caller does.
class OnceReply {
 public:
  explicit OnceReply(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
  void settle(const Answer& answer);

 private:
  std::shared_ptr<Reply> reply_;
  std::atomic<bool> settled_{false};
};

struct Bytes {
  std::vector<unsigned char> data;
};

struct Message {
  std::string name;
  std::variant<Json, Bytes> payload = Json::object();
  std::optional<std::string> window;  // the calling web-view window's label
  std::shared_ptr<Reply> reply;
  // The arguments as the page wrote them (repeated keys kept), when the
  // message came from page text; strict record readers read this.
  std::shared_ptr<const strict_json::Value> source = nullptr;
  // The first argument nested more deeply than the bridge reads, if any.
  std::optional<std::string> too_deep_key = std::nullopt;
};

}  // namespace corvanth
