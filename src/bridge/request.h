#pragma once
// The page bridge's wire format: what a page posts, how it is read, and the
// refusals that belong to the transport rather than to any command.
//
// A page posts {"name": text, "args": object} or {"name": text, "bytes":
// Base64 text}. Reading is bounded: a message above kMaxMessageBytes is
// refused before it is parsed, and nesting deeper than strict_json::kMaxDepth
// is never built.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/message.h"

namespace corvanth {

// Fits the largest payload a page legitimately sends: a picture of a whole
// 4K window as Base64 text (3840 × 2160 × 3 bytes, × 4/3) with room to spare.
inline constexpr std::size_t kMaxMessageBytes = 40u << 20;

struct BridgeRequest {
  std::string name;
  std::variant<Json, Bytes> payload;
  std::shared_ptr<const strict_json::Value> source;  // the "args" object as written
  std::optional<std::string> too_deep_key;           // the argument nested too deeply, if any
};

// The request, or the transport's refusal text when the message is malformed.
std::variant<BridgeRequest, std::string> parse_bridge_request(std::string_view text);

// "Command {name} not found": the refusal for a name outside the command table.
std::string command_not_found(std::string_view name);

// The reason given for an argument nested more deeply than the bridge reads.
std::string too_deep_reason();

}  // namespace corvanth
