#pragma once
// One blocking HTTP request with a fresh client: what the sign-in and account
// code sends to the sign-in service and the Kelto API, and the streamed form
// the player window's pages use, whose answer is handed on piece by piece as
// it arrives. Nothing is shared or pooled between requests; redirects are
// never followed (a token must not be carried to another host); only http and
// https are spoken. Any thread; each call blocks its thread for at most its
// total time limit, or until its stop token is asked to stop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvanth::os {

// An http or https address as this client reads it: the parts a check looks
// at and the text a request is sent to, from one reading, so that what was
// checked is what is sent.
struct HttpAddress {
  std::string scheme;      // "http" or "https"
  std::string host;        // lower case; an IPv6 address keeps its brackets
  std::uint16_t port = 0;  // the scheme's own when none is written
  std::string path;        // "/" at least
  std::string query;       // with its "?", or empty
  std::string text;        // the whole address as the client writes it back, without a fragment
};

enum class AddressFault {
  NotHttp,   // not an absolute http or https address, or longer than kMaxHttpAddressBytes
  UserInfo,  // a user name, password or login options before the host
  // What another reader could take for something else: a backslash, white
  // space, a control character or a byte outside ASCII anywhere, an IPv6
  // zone, port 0, or a text that reads differently once written back.
  Ambiguous,
};

inline constexpr std::size_t kMaxHttpAddressBytes = 8192;

// The one reading of an address, the same one `Http::send` and `Http::stream`
// make of `HttpRequest::url` before they connect: an address this answers
// with a fault is never requested. The fragment is dropped. Any thread.
std::variant<HttpAddress, AddressFault> read_http_address(std::string_view url);

struct HttpRequest {
  std::string method = "GET";  // GET, POST or PUT; streamed also DELETE and PATCH
  // Read by read_http_address; an address it refuses gets no answer.
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                         // sent for POST and PUT
  // A body is read only for a status of 200 to 299 unless this is set; the
  // status alone is then the answer.
  bool read_any_status = false;
  std::size_t max_body = 10 * 1024 * 1024;
  // A stop asked for here ends the request within 100 ms, as no answer
  // ("stopped"); the program's end asks it of every request in flight.
  std::stop_token stop;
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

// Where a streamed answer goes: head and body are called on the thread that
// streams it.
class HttpStreamSink {
 public:
  virtual ~HttpStreamSink() = default;
  // The final status and the headers as they came (names as written), once,
  // before any of the body. False stops the transfer.
  virtual bool head(long status, const std::vector<std::pair<std::string, std::string>>& headers) = 0;
  // The next piece of the body. False stops the transfer.
  virtual bool body(std::string_view bytes) = 0;
  // Asked at least every 100 ms while the transfer runs, perhaps from a
  // thread of the client's own; true stops it.
  virtual bool stopped() = 0;
};

struct HttpStreamLimits {
  std::chrono::milliseconds total{120000};  // name resolution to the last body byte
  std::chrono::milliseconds idle{60000};    // the longest wait for the next bytes
  std::size_t max_header_count = 100;
  std::size_t max_header_bytes = 64 * 1024;  // all header lines together
};

struct HttpStreamEnd {
  bool answered = false;  // head() was called
  bool complete = false;  // the body was read to its end
  // Why not complete, in the client's own words; "stopped" when the sink
  // stopped it.
  std::string fault;
};

class Http {
 public:
  virtual ~Http() = default;
  virtual HttpResult send(const HttpRequest& request) = 0;
  // The streamed request: `request.max_body` and `read_any_status` are not
  // used (the sink decides what it keeps). A client that cannot stream says so.
  virtual HttpStreamEnd stream(const HttpRequest& request, const HttpStreamLimits& limits, HttpStreamSink& sink) {
    (void)request;
    (void)limits;
    (void)sink;
    return {false, false, "this HTTP client cannot stream answers"};
  }
};

// Hands every request on with `stop` as its stop token: what the program
// gives the code that waits for the network, so that nothing it sends
// outlives the program's end.
class StoppingHttp final : public Http {
 public:
  StoppingHttp(Http& inner, std::stop_token stop) : inner_(inner), stop_(std::move(stop)) {}
  HttpResult send(const HttpRequest& request) override {
    HttpRequest stopping = request;
    stopping.stop = stop_;
    return inner_.send(stopping);
  }
  HttpStreamEnd stream(const HttpRequest& request, const HttpStreamLimits& limits, HttpStreamSink& sink) override {
    HttpRequest stopping = request;
    stopping.stop = stop_;
    return inner_.stream(stopping, limits, sink);
  }

 private:
  Http& inner_;
  std::stop_token stop_;
};

// The system's client: TLS verified against the system's trusted roots, one
// time limit for the whole request (name resolution to the last body byte).
std::unique_ptr<Http> make_http(std::chrono::milliseconds total_limit);
// The program's client, with the 20-second limit.
Http& system_http();

}  // namespace corvanth::os
