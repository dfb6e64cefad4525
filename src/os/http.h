#pragma once
// One blocking HTTP request with a fresh client: what the sign-in and account
// code sends to the sign-in service and the Kelto API. Nothing is shared or
// pooled between requests; redirects are never followed (a token must not be
// carried to another host); only http and https are spoken. Any thread; each
// call blocks its thread for at most the client's total time limit.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvanth::os {

struct HttpRequest {
  std::string method = "GET";  // GET, POST or PUT
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                         // sent for POST and PUT
  // A body is read only for a status of 200 to 299 unless this is set; the
  // status alone is then the answer.
  bool read_any_status = false;
  std::size_t max_body = 10 * 1024 * 1024;
};

struct HttpAnswer {
  long status = 0;
  std::string body;  // empty when it was not read
  // Why the body could not be read to its end (broken off, too long, the
  // time limit), in the client's own words; the body is then incomplete.
  std::optional<std::string> body_fault;
};

// No answer at all: name resolution, connection, TLS, the time limit, or a
// request that could not be sent. The client's description of the fault.
struct HttpNoAnswer {
  std::string reason;
};

using HttpResult = std::variant<HttpAnswer, HttpNoAnswer>;

class Http {
 public:
  virtual ~Http() = default;
  virtual HttpResult send(const HttpRequest& request) = 0;
};

// The system's client: TLS verified against the system's trusted roots, one
// time limit for the whole request (name resolution to the last body byte).
std::unique_ptr<Http> make_http(std::chrono::milliseconds total_limit);
// The program's client, with the 20-second limit.
Http& system_http();

}  // namespace corvanth::os
