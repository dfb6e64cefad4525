#include "bridge/redact.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace corvanth {

namespace {

using Ordered = nlohmann::ordered_json;

bool names_token(std::string key) {
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key.find("token") != std::string::npos;
}

void redact(Ordered& value) {
  if (value.is_object()) {
    for (auto& [key, item] : value.items()) {
      if (names_token(key) && item.is_string())
        item = "[token: " + std::to_string(item.get_ref<const std::string&>().size()) + " bytes]";
      else
        redact(item);
    }
  } else if (value.is_array()) {
    for (auto& item : value) redact(item);
  }
}

}  // namespace

std::string redact_tokens(std::string_view reply_json) {
  // Cheap way out for the replies that hold no token at all.
  std::string lower(reply_json);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("token") == std::string::npos) return std::string(reply_json);
  // Bridge replies are the program's own JSON and never deeper than the
  // bridge's limit; text that does not parse is withheld whole.
  Ordered value = Ordered::parse(reply_json, nullptr, false);
  if (value.is_discarded()) return "[withheld: it may hold a token]";
  redact(value);
  return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace corvanth
