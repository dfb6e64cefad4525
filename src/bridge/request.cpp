/*
 * Turns the text a page posts into a request or into refusal text. The size and UTF-8 checks come
 * before the parse; after it the name, the bytes and the arguments are read in that order, and the
 * first thing wrong ends the reading. OnceReply stands at the other end and hands a command's
 * answer back once.
 */
#include "bridge/request.h"

#include "support/base64.h"
#include "support/text.h"

namespace corvanth {

namespace {

namespace sj = strict_json;

sj::Value* member(sj::Value& object, std::string_view key) {
  sj::Value* found = nullptr;
  for (sj::Member& m : object.members)
    if (m.key == key) found = &m.value;  // the last one counts, as for any JSON reader
  return found;
}

std::string malformed(std::string_view why) { return "malformed command message: " + std::string(why); }

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string too_deep_reason() {
  return "the value is nested more than " + std::to_string(sj::kMaxDepth) + " levels deep";
}

void OnceReply::settle(const Answer& answer) {
  // The exchange lets one caller through even when two threads settle at once; later answers are
  // dropped.
  if (settled_.exchange(true) || !reply_) return;
  if (answer.refused)
    reply_->refuse(answer.json);
  else
    reply_->resolve(answer.json);
}

std::variant<BridgeRequest, std::string> parse_bridge_request(std::string_view text) {
  if (text.size() > kMaxMessageBytes)
    return malformed("larger than " + std::to_string(kMaxMessageBytes >> 20) + " MiB");
  if (!valid_utf8(text)) return malformed("not JSON");
  std::optional<sj::TooDeep> too_deep;
  sj::Value message;
  try {
    message = sj::parse(text, &too_deep);
  } catch (const sj::ReadError&) {
    return malformed("not JSON");
  }
  if (message.kind != sj::Kind::Object) return malformed("not an object");
  sj::Value* name = member(message, "name");
  if (!name || name->kind != sj::Kind::String) return malformed("no command name");
  BridgeRequest request;
  request.name = name->text;
  // Bytes win over arguments: when both are present, "args" is left unread.
  if (sj::Value* bytes = member(message, "bytes")) {
    if (bytes->kind != sj::Kind::String) return malformed("bytes must be Base64 text");
    auto decoded = base64_decode(bytes->text);
    if (!decoded) return malformed("bytes must be Base64 text");
    request.payload = Bytes{std::move(*decoded)};
    return request;
  }
  sj::Value* args = member(message, "args");
  // A key path of args, style, font puts "style" into too_deep_key.
  if (too_deep) {
    // Only an argument can be named in the refusal; depth anywhere else makes
    // the message itself malformed.
    if (args && too_deep->keys.size() >= 2 && too_deep->keys[0] == "args")
      request.too_deep_key = too_deep->keys[1];
    else
      return malformed("nested too deeply");
  }
  // Missing or null arguments count as {}, and source stays null then.
  if (!args || args->kind == sj::Kind::Null) {
    request.payload = Json::object();
    return request;
  }
  if (args->kind != sj::Kind::Object) return malformed("arguments must be an object");
  // The payload must be built first, since the move below takes the contents out of args.
  request.payload = sj::to_json(*args);
  auto source = std::make_shared<sj::Value>();
  *source = std::move(*args);
  request.source = std::move(source);
  return request;
}

}  // namespace corvanth
