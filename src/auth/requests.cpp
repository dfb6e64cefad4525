#include "auth/requests.h"

#include <cstdio>

#include "endpoints/endpoints.h"
#include "support/text.h"

namespace corvanth {

namespace {

bool success(long status) { return status >= 200 && status <= 299; }

constexpr char kHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

os::HttpRequest signed_request(std::string_view method, std::string_view url, std::string_view token) {
  os::HttpRequest request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return request;
}

// The request sent to the text of the client's own reading of its address,
// the one checked here. An address the client cannot read, or plain http
// beyond loopback for a request with a token, is refused before anything
// is sent: "no answer", told on one "CORVANTH_AUTH" line naming at most the
// host.
os::HttpResult send_checked(os::Http& http, const os::HttpRequest& request, bool carries_token) {
  auto read = os::read_http_address(request.url);
  auto* address = std::get_if<os::HttpAddress>(&read);
  if (!address) {
    std::fprintf(stderr, "CORVANTH_AUTH refused a request to an address that cannot be read one way only\n");
    return os::HttpNoAnswer{"the address cannot be read one way only, so nothing was sent"};
  }
  if (carries_token && !may_carry_token(*address)) {
    // Never a token in clear text over the network.
    std::fprintf(stderr, "CORVANTH_AUTH refused to send a token to %s\n", address->host.c_str());
    return os::HttpNoAnswer{"a token is never sent over plain HTTP beyond this computer, so nothing was sent"};
  }
  os::HttpRequest checked = request;
  checked.url = address->text;
  return http.send(checked);
}

Outcome<strict_json::Value> answer_value(const os::HttpResult& result) {
  if (std::holds_alternative<os::HttpNoAnswer>(result)) return Failure{std::string(NETWORK_TEXT)};
  return read_json_answer(std::get<os::HttpAnswer>(result));
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c) || c == '!' || c == '(' || c == ')' || c == '*' || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_body(const FormPairs& pairs) {
  std::string body;
  for (const auto& [name, value] : pairs) {
    if (!body.empty()) body.push_back('&');
    body += form_encode(name) + "=" + form_encode(value);
  }
  return body;
}

Outcome<strict_json::Value> read_json_answer(const os::HttpAnswer& answer) {
  if (!success(answer.status)) return Failure{"Corvanth's server answered " + std::to_string(answer.status)};
  if (answer.body_fault) return Failure{*answer.body_fault};
  if (!valid_utf8(answer.body)) return Failure{"the answer is not UTF-8 text"};
  try {
    return strict_json::parse(answer.body);
  } catch (const strict_json::ReadError& error) {
    return Failure{error.with_position()};
  }
}

Tokens read_tokens(const strict_json::Value& value) {
  using namespace strict_json;
  if (value.kind != Kind::Object) fail(value, invalid_type(value, "struct Tokens"));
  Tokens tokens;
  bool has_access = false;
  read_record(value, "struct Tokens", {"access_token", "refresh_token", "expires_in"},
              [&](std::size_t field, const Value& v) {
                switch (field) {
                  case 0:
                    tokens.access_token = read_string(v);
                    has_access = true;
                    break;
                  case 1:
                    if (v.kind != Kind::Null) tokens.refresh_token = read_string(v);
                    break;
                  case 2:
                    if (v.kind != Kind::Null) tokens.expires_in = read_unsigned(v, UINT64_MAX, "u64");
                    break;
                }
              });
  if (!has_access) fail(value, "missing field `access_token`");
  return tokens;
}

os::HttpResult send_with_token(os::Http& http, const os::HttpRequest& request) {
  return send_checked(http, request, true);
}

Outcome<strict_json::Value> api_get(os::Http& http, std::string_view base, std::string_view token,
                                    std::string_view path) {
  return answer_value(send_checked(http, signed_request("GET", std::string(base) + std::string(path), token), true));
}

Outcome<strict_json::Value> api_put(os::Http& http, std::string_view base, std::string_view token,
                                    std::string_view path, std::string_view body_json) {
  os::HttpRequest request = signed_request("PUT", std::string(base) + std::string(path), token);
  request.headers.emplace_back("X-Kelto-Platform", "windows");
  request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  request.body = std::string(body_json);
  return answer_value(send_checked(http, request, true));
}

Outcome<strict_json::Value> api_get_unsigned(os::Http& http, std::string_view base, std::string_view path) {
  os::HttpRequest request;
  request.url = std::string(base) + std::string(path);
  return answer_value(send_checked(http, request, false));
}

Outcome<Tokens> post_token_form(os::Http& http, std::string_view issuer, const FormPairs& pairs) {
  os::HttpRequest request;
  request.method = "POST";
  request.url = std::string(issuer) + "/oauth/token";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_body(pairs);
  const os::HttpResult result = send_checked(http, request, true);
  if (std::holds_alternative<os::HttpNoAnswer>(result)) return Failure{std::string(NETWORK_TEXT)};
  const auto& answer = std::get<os::HttpAnswer>(result);
  if (!success(answer.status)) return Failure{std::string(kTokenRefusedText)};
  auto value = read_json_answer(answer);
  if (std::holds_alternative<Failure>(value)) return Failure{std::string(NETWORK_TEXT)};
  try {
    return read_tokens(std::get<strict_json::Value>(value));
  } catch (const strict_json::ReadError&) {
    return Failure{std::string(NETWORK_TEXT)};
  }
}

}  // namespace corvanth
