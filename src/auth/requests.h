#pragma once
// The native requests to the sign-in service and the Kelto API: blocking, no
// state, a fresh client each. Each answers its result or a failure text for
// the user; nothing is retried or logged here except a request refused for
// its address (one "CORVANTH_AUTH" line naming at most the host). Worker threads only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "os/http.h"
#include "support/strict_json.h"

namespace corvanth {

inline constexpr std::string_view NETWORK_TEXT =
    "Corvanth couldn't reach the sign-in service. Check your connection and try again.";
inline constexpr std::string_view kTokenRefusedText =
    "The sign-in service didn't accept this sign-in. Please sign in again.";
struct Failure {
  std::string text;
};

template <class T>
using Outcome = std::variant<T, Failure>;

struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
};

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as the token endpoint takes it: letters,
// digits and !()*-._~ stay, a space is "+", every other byte "%XX".
std::string form_encode(std::string_view text);
std::string form_body(const FormPairs& pairs);

// "Corvanth's server answered {status}" for a status outside 200 to 299
// (the body unread); else the body as exactly one JSON value (nested at most
// strict_json::kMaxDepth deep, UTF-8), or the fault of reading it.
Outcome<strict_json::Value> read_json_answer(const os::HttpAnswer& answer);

// The token answer; throws strict_json::ReadError when it is not one.
Tokens read_tokens(const strict_json::Value& value);

// A request whose address the HTTP client cannot read, or that may not carry
// a token (plain http to a host that is not loopback), is not sent: it
// answers "no answer", with a reason for the log. The requests below fail
// with NETWORK_TEXT then, as for any request that got no answer: nothing
// was refused by the service, so a stored sign-in is kept.
os::HttpResult send_with_token(os::Http& http, const os::HttpRequest& request);

Outcome<strict_json::Value> api_get(os::Http& http, std::string_view base, std::string_view token,
                                    std::string_view path);
Outcome<strict_json::Value> api_put(os::Http& http, std::string_view base, std::string_view token,
                                    std::string_view path, std::string_view body_json);
Outcome<strict_json::Value> api_get_unsigned(os::Http& http, std::string_view base, std::string_view path);
Outcome<Tokens> post_token_form(os::Http& http, std::string_view issuer, const FormPairs& pairs);

}  // namespace corvanth
