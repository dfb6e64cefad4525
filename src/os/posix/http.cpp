// The HTTP client on libcurl: handles kept between requests (so a request to
// a host reached a moment ago reuses its open connection, its name lookup and
// its TLS session), each request starting from a reset handle, TLS verified
// against the system's roots (libcurl's default, never turned off here), no
// redirects, http and https only, one total time limit, and a bounded body.
// Every request runs on a multi handle no other request uses meanwhile, so
// that its waits are short enough to notice a stop. An address is read once,
// by libcurl's URL API, into the handle the request is then made from
// (CURLOPT_CURLU), so what the caller checked is what libcurl connects to.
#include "os/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvanth::os {

namespace {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A part of the reading, when it has one.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// libcurl's reading of `url`, with the flags every use shares, and the
// refusals that do not depend on reading it twice.
std::variant<UrlHandle, AddressFault> read_url(std::string_view url) {
  if (url.empty() || url.size() > kMaxHttpAddressBytes) return AddressFault::NotHttp;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // Where parsers part ways: a backslash is a separator to some and user
    // info to others, and white space, control bytes and non-ASCII bytes
    // are dropped, kept or encoded depending on the reader.
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') return AddressFault::Ambiguous;
  }
  UrlHandle handle(curl_url());
  if (!handle) return AddressFault::NotHttp;
  // Dot segments are kept as written, so that a check sees them (and may
  // refuse them) rather than libcurl's resolution of them.
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
    return AddressFault::NotHttp;
  const auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  if (!scheme || (lowered(*scheme) != "http" && lowered(*scheme) != "https")) return AddressFault::NotHttp;
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS})
    if (url_part(handle.get(), part)) return AddressFault::UserInfo;
  if (url_part(handle.get(), CURLUPART_ZONEID)) return AddressFault::Ambiguous;
  const auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port || *port == "0") return AddressFault::Ambiguous;
  // Never sent, so never part of what is checked.
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  // Written back plainly: the host in lower case, the scheme's own port
  // left out.
  if (const auto host = url_part(handle.get(), CURLUPART_HOST))
    if (curl_url_set(handle.get(), CURLUPART_HOST, lowered(*host).c_str(), 0) != CURLUE_OK) return AddressFault::NotHttp;
  if (*port == (lowered(*scheme) == "https" ? "443" : "80")) curl_url_set(handle.get(), CURLUPART_PORT, nullptr, 0);
  return handle;
}

std::optional<HttpAddress> address_of(CURLU* handle) {
  HttpAddress address;
  const auto scheme = url_part(handle, CURLUPART_SCHEME);
  const auto host = url_part(handle, CURLUPART_HOST);
  const auto port = url_part(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto path = url_part(handle, CURLUPART_PATH);
  const auto text = url_part(handle, CURLUPART_URL);
  if (!scheme || !host || host->empty() || !port || !path || !text) return std::nullopt;
  address.scheme = lowered(*scheme);
  address.host = lowered(*host);
  const unsigned long number = std::strtoul(port->c_str(), nullptr, 10);
  if (number == 0 || number > 65535) return std::nullopt;
  address.port = static_cast<std::uint16_t>(number);
  address.path = path->empty() ? "/" : *path;
  if (const auto query = url_part(handle, CURLUPART_QUERY)) address.query = "?" + *query;
  address.text = *text;
  return address;
}

bool same_address(const HttpAddress& a, const HttpAddress& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.path == b.path && a.query == b.query &&
         a.text == b.text;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  CURL* curl = nullptr;
  std::string body;
  bool too_long = false;
  bool skipped = false;  // the status says the body is not to be read
};

bool success(long status) { return status >= 200 && status <= 299; }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!transfer->request->read_any_status) {
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!success(status)) {
      transfer->skipped = true;
      return CURL_WRITEFUNC_ERROR;  // the body of a refusal is never read
    }
  }
  if (transfer->body.size() + bytes > transfer->request->max_body) {
    transfer->too_long = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer->body.append(data, bytes);
  return bytes;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

// The settings every request shares; the refusal when the address is not
// one read_http_address answers, or the method is not spoken. `address`
// holds the reading the transfer is made from; it must outlive it.
std::optional<std::string> prepare(CURL* c, const HttpRequest& request, std::chrono::milliseconds limit,
                                   UrlHandle& address, HeaderList& headers, char* error) {
  auto read = read_url(request.url);
  if (!std::holds_alternative<UrlHandle>(read)) return std::string("the address is not one Corvanth sends requests to");
  address = std::get<UrlHandle>(std::move(read));
  for (const auto& [name, value] : request.headers)
    headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
  // libcurl adds "Expect: 100-continue" to larger bodies; the services never need it.
  headers.list = curl_slist_append(headers.list, "Expect:");

  curl_easy_setopt(c, CURLOPT_CURLU, address.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  // Loopback services are reached directly even when a proxy is configured.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  const std::string& method = request.method;
  if (method == "POST" || method == "PUT" || method == "PATCH" ||
      (method == "DELETE" && !request.body.empty())) {
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (method == "DELETE") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE");
  } else if (method != "GET") {
    return "unsupported method " + method;
  }
  return std::nullopt;
}

using Clock = std::chrono::steady_clock;

// One streamed transfer: the header lines of the final answer, then its body,
// each handed to the sink as it arrives.
struct Stream {
  CURL* curl = nullptr;
  HttpStreamSink* sink = nullptr;
  const HttpStreamLimits* limits = nullptr;
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t header_bytes = 0;
  bool headed = false;
  bool stopped = false;  // the sink said stop
  std::string fault;     // a limit of ours was passed
  Clock::time_point last_bytes = Clock::now();
};

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::size_t on_stream_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  const std::size_t bytes = size * count;
  s->last_bytes = Clock::now();
  if (s->headed) return bytes;  // trailers after a chunked body are not handed on
  s->header_bytes += bytes;
  if (s->header_bytes > s->limits->max_header_bytes) {
    s->fault = "the answer's headers are larger than " + std::to_string(s->limits->max_header_bytes) + " bytes";
    return 0;
  }
  const std::string_view line = trim_blanks(std::string_view(data, bytes));
  if (line.empty()) {  // the end of one header block
    long status = 0;
    curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {  // an interim answer; the final one follows
      s->headers.clear();
      return bytes;
    }
    s->headed = true;
    if (!s->sink->head(status, s->headers)) {
      s->stopped = true;
      return 0;
    }
    return bytes;
  }
  if (line.rfind("HTTP/", 0) == 0) {  // a status line begins a block
    s->headers.clear();
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return bytes;  // not a header line; dropped
  if (s->headers.size() >= s->limits->max_header_count) {
    s->fault = "the answer has more than " + std::to_string(s->limits->max_header_count) + " headers";
    return 0;
  }
  s->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  return bytes;
}

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  const std::size_t bytes = size * count;
  s->last_bytes = Clock::now();
  if (!s->headed || !s->sink->body(std::string_view(data, bytes))) {
    s->stopped = s->headed;
    if (!s->headed) s->fault = "the answer's body came before its headers ended";
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

// One request's pair of handles. The multi handle owns the connections
// (libcurl keeps them open after the answer), the easy handle the name and
// TLS session caches; both go back to their client's shelf afterwards.
struct Handles {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

class Shelf {
 public:
  // The most recently used pair first: its connection is the likeliest alive.
  std::unique_ptr<Handles> take() {
    {
      std::lock_guard lock(lock_);
      if (!idle_.empty()) {
        auto kept = std::move(idle_.back());
        idle_.pop_back();
        return kept;
      }
    }
    return std::make_unique<Handles>();
  }
  void give(std::unique_ptr<Handles> handles) {
    std::lock_guard lock(lock_);
    if (idle_.size() < kKept) idle_.push_back(std::move(handles));
  }

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex lock_;
  std::vector<std::unique_ptr<Handles>> idle_;
};

// A pair taken for one request; given back reset, with its connections.
struct Multi {
  Multi(Shelf& shelf) : shelf_(shelf), handles_(shelf.take()), handle(handles_->multi), easy(handles_->easy) {}
  ~Multi() {
    if (added) curl_multi_remove_handle(handle, added);
    if (!handle || !easy) return;
    curl_easy_reset(easy);
    shelf_.give(std::move(handles_));
  }
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

 private:
  Shelf& shelf_;
  std::unique_ptr<Handles> handles_;

 public:
  CURLM* handle = nullptr;
  CURL* easy = nullptr;
  CURL* added = nullptr;
};

class CurlHttp final : public Http {
 public:
  explicit CurlHttp(std::chrono::milliseconds limit) : limit_(limit) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  // On a multi handle of its own, whose wait a stop breaks off at once.
  HttpResult send(const HttpRequest& request) override {
    UrlHandle address;  // outlives the easy handle's use of it
    Multi multi(shelf_);
    if (!multi.easy || !multi.handle) return HttpNoAnswer{"the HTTP client could not be made"};
    CURL* c = multi.easy;
    Transfer transfer{&request, c, {}, false, false};
    char error[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    if (auto refusal = prepare(c, request, limit_, address, headers, error)) return HttpNoAnswer{*refusal};
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    if (curl_multi_add_handle(multi.handle, c) != CURLM_OK) return HttpNoAnswer{"the HTTP client could not be made"};
    multi.added = c;

    CURLcode code = CURLE_RECV_ERROR;
    {
      std::stop_callback wake(request.stop, [&multi] { curl_multi_wakeup(multi.handle); });
      for (;;) {
        if (request.stop.stop_requested()) return HttpNoAnswer{"stopped"};
        int running = 0;
        const CURLMcode step = curl_multi_perform(multi.handle, &running);
        if (step != CURLM_OK) return HttpNoAnswer{curl_multi_strerror(step)};
        if (!running) break;
        curl_multi_poll(multi.handle, nullptr, 0, 1000, nullptr);
      }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.handle, &left))
      if (message->msg == CURLMSG_DONE) code = message->data.result;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const std::string reason = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    if (status == 0) return HttpNoAnswer{reason};
    HttpAnswer answer;
    answer.status = status;
    if (transfer.skipped) return answer;
    if (transfer.too_long || code == CURLE_FILESIZE_EXCEEDED) {
      answer.body_fault = "the answer is larger than " + std::to_string(request.max_body) + " bytes";
      return answer;
    }
    if (code != CURLE_OK) {
      answer.body_fault = reason;
      return answer;
    }
    answer.body = std::move(transfer.body);
    return answer;
  }

  // On a multi handle, so that a wait for bytes can be broken off within 100 ms.
  HttpStreamEnd stream(const HttpRequest& request, const HttpStreamLimits& limits, HttpStreamSink& sink) override {
    UrlHandle address;  // outlives the easy handle's use of it
    Multi multi(shelf_);
    if (!multi.easy || !multi.handle) return {false, false, "the HTTP client could not be made"};
    CURL* c = multi.easy;
    char error[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    if (auto refusal = prepare(c, request, limits.total, address, headers, error)) return {false, false, *refusal};
    Stream s;
    s.curl = c;
    s.sink = &sink;
    s.limits = &limits;
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_stream_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_stream_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
    if (curl_multi_add_handle(multi.handle, c) != CURLM_OK) return {false, false, "the HTTP client could not be made"};
    multi.added = c;

    std::string fault;
    for (;;) {
      int running = 0;
      const CURLMcode step = curl_multi_perform(multi.handle, &running);
      if (step != CURLM_OK) {
        fault = curl_multi_strerror(step);
        break;
      }
      if (!running || s.stopped || !s.fault.empty()) break;
      if (sink.stopped() || request.stop.stop_requested()) {
        s.stopped = true;
        break;
      }
      if (Clock::now() - s.last_bytes > limits.idle) {
        s.fault = "no bytes arrived for " + std::to_string(limits.idle.count()) + " ms";
        break;
      }
      curl_multi_poll(multi.handle, nullptr, 0, 100, nullptr);
    }
    if (s.stopped) return {s.headed, false, "stopped"};
    if (!s.fault.empty()) return {s.headed, false, s.fault};
    if (!fault.empty()) return {s.headed, false, fault};
    CURLcode code = CURLE_RECV_ERROR;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.handle, &left))
      if (message->msg == CURLMSG_DONE) code = message->data.result;
    if (code == CURLE_OK && s.headed) return {true, true, {}};
    if (code == CURLE_OK) return {false, false, "the answer ended before its headers did"};
    return {s.headed, false, error[0] ? std::string(error) : std::string(curl_easy_strerror(code))};
  }

 private:
  std::chrono::milliseconds limit_;
  Shelf shelf_;
};

}  // namespace

std::variant<HttpAddress, AddressFault> read_http_address(std::string_view url) {
  auto read = read_url(url);
  if (auto* fault = std::get_if<AddressFault>(&read)) return *fault;
  const auto address = address_of(std::get<UrlHandle>(read).get());
  if (!address) return AddressFault::NotHttp;
  // The text a request is sent to is read again there: it must read as the
  // same address, or the check and the request could part ways.
  auto again = read_url(address->text);
  if (!std::holds_alternative<UrlHandle>(again)) return AddressFault::Ambiguous;
  const auto reread = address_of(std::get<UrlHandle>(again).get());
  if (!reread || !same_address(*address, *reread)) return AddressFault::Ambiguous;
  return *address;
}

std::unique_ptr<Http> make_http(std::chrono::milliseconds total_limit) {
  return std::make_unique<CurlHttp>(total_limit);
}

Http& system_http() {
  static CurlHttp http(std::chrono::seconds(20));
  return http;
}

}  // namespace corvanth::os
