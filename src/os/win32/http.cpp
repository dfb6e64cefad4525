// The HTTP client on WinHTTP: a fresh session per request, TLS through
// SChannel with the system's trusted roots (WinHTTP's default, never turned
// off), no redirects, http and https only, and the time limit for the whole
// request: each phase's time-out is what is left of it, and the body is read
// no longer than that. A streamed request hands each piece on as WinHTTP
// reads it; a watcher thread closes its request handle when the sink stops
// it or the total time runs out, which breaks off a blocked read at once.
// An address is read once, strictly (read_http_address), and WinHTTP's own
// cracking of the text written back from that reading must agree with it;
// requests go to that text alone.
#include "os/http.h"

#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one WinHTTP handle and closes it when it goes out of scope. Copying is deleted because two
// owners would close the same handle twice. send() and stream() declare the session before the
// connection, so on every return the connection is closed first.
class Handle {
 public:
  explicit Handle(HINTERNET h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// Turns a WinHTTP error code into the text a caller sees. It is also called with
// ERROR_WINHTTP_TIMEOUT directly where this file's own clock ran out, so both kinds of time-out
// read the same. With GetLastError() as the argument, it must be called before another API call
// can replace that value.
std::string fault_text(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name could not be resolved";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was broken";
    case ERROR_WINHTTP_SECURE_FAILURE: return "the secure connection could not be made";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "the address is not an http or https address";
    default: return "WinHTTP error " + std::to_string(error);
  }
}

// Milliseconds until the deadline, kept between 1 and the largest int. The lower bound matters
// because WinHTTP takes a time-out of 0 as "wait forever": with 0.4 ms left the cast gives 0, and
// a deadline already past gives a negative number, and both become 1.
int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(std::min<long long>(left, 0x7fffffff));
}

bool success(long status) { return status >= 200 && status <= 299; }

// ASCII only and independent of the locale, so a scheme or host compares the same on every system,
// and bytes outside A to Z come back unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }
bool is_host_char(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'z') || c == '-' || c == '.'; }

// Reads a decimal port from 1 to 65535. The limit of five characters comes first, so the sum can't
// pass 99999 and never overflows. Leading zeros count towards the five: "00080" gives 80, "000080"
// is refused.
std::optional<std::uint16_t> read_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The strict grammar: scheme "://" host [":" port] path ["?" query]
// ["#" fragment], the host a DNS name or an IPv4 address of [a-z0-9.-], or
// an IPv6 address in brackets without a zone.
std::variant<HttpAddress, AddressFault> read_strictly(std::string_view url) {
  // The size is checked before anything is scanned or copied, so an oversized address costs no
  // more than this comparison.
  if (url.empty() || url.size() > kMaxHttpAddressBytes) return AddressFault::NotHttp;
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // Refuses spaces, control characters, DEL and everything outside ASCII, in any part of the
    // address. A backslash is refused as well, since some URL readers take it for a slash and
    // would end the host at another place.
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') return AddressFault::Ambiguous;
  }
  const std::size_t marker = url.find("://");
  if (marker == std::string_view::npos) return AddressFault::NotHttp;
  HttpAddress out;
  out.scheme = lowered(url.substr(0, marker));
  if (out.scheme != "http" && out.scheme != "https") return AddressFault::NotHttp;
  std::string_view rest = url.substr(marker + 3);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const std::size_t authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // Looks for "@" in the authority alone; one in the path or the query is ordinary text. It comes
  // before the host is split at its colon, so "user:word@host" is reported as UserInfo and not as
  // a bad port.
  if (authority.find('@') != std::string_view::npos) return AddressFault::UserInfo;
  if (authority.empty()) return AddressFault::NotHttp;
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    // The closing bracket's index is also the number of characters before it, so at least two must
    // stand between the brackets: "[::]" has it at 3 and passes, "[:]" has it at 2 and is refused.
    if (close == std::string_view::npos || close < 3) return AddressFault::NotHttp;
    for (char c : authority.substr(1, close - 1))
      if (!is_hex(c) && c != ':' && c != '.') return AddressFault::Ambiguous;  // a zone ("%") among them
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return AddressFault::NotHttp;
      port = after.substr(1);
      if (port.empty()) return AddressFault::NotHttp;
    }
  } else {
    // Splits at the first colon. An IPv6 address without brackets fails for that reason: "::1"
    // leaves an empty host. In "host:80:90" the port text is "80:90", which read_port refuses at
    // its second colon.
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return AddressFault::NotHttp;
    }
    if (host.empty()) return AddressFault::NotHttp;
    for (char c : host)
      if (!is_host_char(c)) return AddressFault::Ambiguous;
  }
  out.host = lowered(host);
  // Empty here means that no colon was given; a colon with nothing after it has already been
  // refused in both branches above.
  if (port.empty()) {
    out.port = out.scheme == "https" ? 443 : 80;
  } else {
    auto number = read_port(port);
    if (!number) return AddressFault::Ambiguous;
    out.port = *number;
  }
  const std::size_t question = rest.find('?');
  out.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) out.query = std::string(rest.substr(question));
  if (out.path.empty()) out.path = "/";
  out.text = out.scheme + "://" + out.host;
  if (out.port != (out.scheme == "https" ? 443 : 80)) out.text += ":" + std::to_string(out.port);
  out.text += out.path + out.query;
  return out;
}

// What WinHTTP makes of an address: its scheme, host, port and the path with
// the query.
struct Cracked {
  INTERNET_SCHEME scheme = INTERNET_SCHEME_HTTP;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;
};

// Splits an address with WinHTTP's own parser; empty when that fails, when the scheme is neither
// http nor https, or when it finds a user name or password.
std::optional<Cracked> crack(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHTTP to point into `url` instead of copying to a
  // buffer. The pieces aren't null-terminated and last no longer than `url`, which is why they are
  // copied below with their lengths.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  if (parts.dwUserNameLength || parts.dwPasswordLength) return std::nullopt;
  Cracked out;
  out.scheme = parts.nScheme;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.port = parts.nPort;
  out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // WinHTTP returns the query apart from the path, with its question mark, and a request needs the
  // two as one string.
  out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (out.path.empty()) out.path = L"/";
  return out;
}

// A host without the brackets of an IPv6 address, lower case.
std::string bare_host(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return lowered(host);
}

// A request handle that another thread may close once, to break off a
// blocked call; the owner's calls see an invalid handle after that.
class StoppableCall {
 public:
  explicit StoppableCall(HINTERNET h) : h_(h) {}
  StoppableCall(const StoppableCall&) = delete;
  StoppableCall& operator=(const StoppableCall&) = delete;
  ~StoppableCall() { close(); }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  // May be called from the stop callback's thread as well as by the destructor. The lock and the
  // flag together let one of them close the handle; h_ keeps its value, so the flag alone tells
  // that it is closed.
  void close() {
    std::lock_guard guard(lock_);
    if (h_ && !closed_) WinHttpCloseHandle(h_);
    closed_ = true;
  }

 private:
  HINTERNET h_;
  std::mutex lock_;
  bool closed_ = false;
};

// Header lines of the final answer, after its status line, as name and value.
std::optional<std::vector<std::pair<std::string, std::string>>> answer_headers(HINTERNET call,
                                                                              const HttpStreamLimits& limits,
                                                                              std::string& fault) {
  DWORD size = 0;
  // Expected to fail for want of a buffer; what counts is the size in bytes it leaves behind.
  // Checking that against the limit first means an oversized block is never allocated.
  WinHttpQueryHeaders(call, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (size / sizeof(wchar_t) > limits.max_header_bytes) {
    fault = "the answer's headers are larger than " + std::to_string(limits.max_header_bytes) + " bytes";
    return std::nullopt;
  }
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (size && !WinHttpQueryHeaders(call, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                   &size, WINHTTP_NO_HEADER_INDEX)) {
    fault = fault_text(GetLastError());
    return std::nullopt;
  }
  // After the successful call `size` no longer counts the terminating null, so this cuts the
  // string to the text itself.
  raw.resize(size / sizeof(wchar_t));
  const std::string text = win32::to_utf8(raw);
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t start = text.find("\r\n");  // past the status line
  while (start != std::string::npos && start + 2 < text.size()) {
    start += 2;
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Moves on before the checks below, so that a skipped line can't be read again. `start` rests
    // on the line break that ends this line, and the next round steps over its two characters.
    start = end;
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos || colon == 0) continue;
    if (headers.size() >= limits.max_header_count) {
      fault = "the answer has more than " + std::to_string(limits.max_header_count) + " headers";
      return std::nullopt;
    }
    std::size_t value = colon + 1;
    while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
    std::size_t last = line.size();
    while (last > value && (line[last - 1] == ' ' || line[last - 1] == '\t')) --last;
    headers.emplace_back(line.substr(0, colon), line.substr(value, last - value));
  }
  return headers;
}

// Sends the request and hands the answer to the sink; the caller owns `call`.
HttpStreamEnd transfer(HINTERNET call, const HttpRequest& request, const HttpStreamLimits& limits,
                       HttpStreamSink& sink) {
  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += win32::to_wide(name + ": " + value) + L"\r\n";
  const DWORD body_size = request.method == "GET" ? 0 : static_cast<DWORD>(request.body.size());
  if (!WinHttpSendRequest(call, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1),
                          body_size ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA, body_size,
                          body_size, 0) ||
      !WinHttpReceiveResponse(call, nullptr))
    return {false, false, fault_text(GetLastError())};
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(call, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  std::string fault;
  auto list = answer_headers(call, limits, fault);
  if (!list) return {false, false, fault};
  if (!sink.head(static_cast<long>(status), *list)) return {true, false, "stopped"};
  std::string piece;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(call, &available)) {
      const DWORD error = GetLastError();
      if (error == ERROR_WINHTTP_TIMEOUT)
        return {true, false, "no bytes arrived for " + std::to_string(limits.idle.count()) + " ms"};
      return {true, false, fault_text(error)};
    }
    if (available == 0) return {true, true, {}};
    // Takes at most 64 KiB a round, whatever is waiting. With 100000 bytes available it reads up
    // to 65536, and the next query reports the rest. The buffer is reused, so the view given to
    // the sink holds only during that call.
    piece.resize(std::min<DWORD>(available, 64 * 1024));
    DWORD read = 0;
    if (!WinHttpReadData(call, piece.data(), static_cast<DWORD>(piece.size()), &read))
      return {true, false, fault_text(GetLastError())};
    if (!sink.body(std::string_view(piece.data(), read))) return {true, false, "stopped"};
  }
}

constexpr std::string_view kRefusedAddress = "the address is not one Corvanth sends requests to";

// Where a request goes: the strict reading's text, as WinHTTP cracks it.
std::optional<Cracked> request_target(const std::string& url) {
  auto read = read_http_address(url);
  if (!std::holds_alternative<HttpAddress>(read)) return std::nullopt;
  return crack(win32::to_wide(std::get<HttpAddress>(read).text));
}

class WinHttpClient final : public Http {
 public:
  explicit WinHttpClient(std::chrono::milliseconds limit) : limit_(limit) {}

  // Blocks until the answer is whole, refused, failed or stopped. HttpNoAnswer means there is no
  // status to report; trouble while reading the body still returns the status, with body_fault set
  // and the body empty.
  HttpResult send(const HttpRequest& request) override {
    const auto deadline = Clock::now() + limit_;
    const auto target = request_target(request.url);
    if (!target) return HttpNoAnswer{std::string(kRefusedAddress)};
    const Cracked& parts = *target;
    const std::wstring& host = parts.host;
    const std::wstring& path = parts.path;

    Handle session(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return HttpNoAnswer{fault_text(GetLastError())};
    const int ms = left_ms(deadline);
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.port, 0));
    if (!connection) return HttpNoAnswer{fault_text(GetLastError())};
    const std::wstring method = win32::to_wide(request.method);
    StoppableCall call(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          parts.scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!call) return HttpNoAnswer{fault_text(GetLastError())};
    // A stop closes the request handle, which breaks off a blocked call at once.
    std::stop_callback on_stop(request.stop, [&call] { call.close(); });
    if (request.stop.stop_requested()) return HttpNoAnswer{"stopped"};
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(call.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += win32::to_wide(name + ": " + value) + L"\r\n";
    const bool has_body = request.method == "POST" || request.method == "PUT";
    const DWORD body_size = has_body ? static_cast<DWORD>(request.body.size()) : 0;
    if (!WinHttpSendRequest(call.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1),
                            body_size ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA, body_size,
                            body_size, 0) ||
        !WinHttpReceiveResponse(call.get(), nullptr))
      return HttpNoAnswer{request.stop.stop_requested() ? std::string("stopped") : fault_text(GetLastError())};

    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(call.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    HttpAnswer answer;
    answer.status = static_cast<long>(status);
    // With redirects off, a 3xx answer ends here too, unless the caller asked to read any status.
    // The body stays empty and no fault is set.
    if (!request.read_any_status && !success(answer.status)) return answer;  // a refusal's body is never read
    for (;;) {
      if (Clock::now() >= deadline) {
        answer.body_fault = fault_text(ERROR_WINHTTP_TIMEOUT);
        break;
      }
      // Set anew each round so that a slow body can't earn a full time-out with every piece: with
      // 3 of 20 seconds left, the next wait lasts at most 3.
      const int remaining = left_ms(deadline);
      WinHttpSetOption(call.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<int*>(&remaining), sizeof remaining);
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(call.get(), &available)) {
        answer.body_fault = fault_text(GetLastError());
        break;
      }
      if (available == 0) break;
      // Checked before the body grows. An answer of exactly max_body passes: with a limit of 100
      // and 60 held, 40 more are taken and 41 are refused.
      if (answer.body.size() + available > request.max_body) {
        answer.body_fault = "the answer is larger than " + std::to_string(request.max_body) + " bytes";
        break;
      }
      const std::size_t at = answer.body.size();
      answer.body.resize(at + available);
      DWORD read = 0;
      if (!WinHttpReadData(call.get(), answer.body.data() + at, available, &read)) {
        answer.body.resize(at);
        answer.body_fault = fault_text(GetLastError());
        break;
      }
      // A read may bring fewer bytes than were announced; without this cut the body would keep the
      // zeros resize() put there.
      answer.body.resize(at + read);
    }
    if (answer.body_fault) answer.body.clear();
    // Comes last because a stop during the body shows up as a read error on the closed handle; the
    // caller should hear "stopped" and not that error.
    if (request.stop.stop_requested()) return HttpNoAnswer{"stopped"};
    return answer;
  }

  // The transfer runs on the calling thread, and a second thread watches for a stop and the
  // deadline. limits.total governs the time here, not the client's own limit_.
  HttpStreamEnd stream(const HttpRequest& request, const HttpStreamLimits& limits, HttpStreamSink& sink) override {
    const auto deadline = Clock::now() + limits.total;
    const auto target = request_target(request.url);
    if (!target) return {false, false, std::string(kRefusedAddress)};
    const Cracked& parts = *target;
    const std::wstring& host = parts.host;
    const std::wstring& path = parts.path;
    const std::string& method = request.method;
    if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE")
      return {false, false, "unsupported method " + method};

    Handle session(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return {false, false, fault_text(GetLastError())};
    const int ms = left_ms(deadline);
    // The receive time-out is the longest silence allowed, never more than the time left: an idle
    // limit of 30 s with 10 s left becomes 10 s.
    const int idle = static_cast<int>(std::min<long long>(limits.idle.count(), ms));
    WinHttpSetTimeouts(session.get(), ms, ms, ms, idle);
    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.port, 0));
    if (!connection) return {false, false, fault_text(GetLastError())};
    const std::wstring verb = win32::to_wide(method);
    HINTERNET call = WinHttpOpenRequest(connection.get(), verb.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        parts.scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!call) return {false, false, fault_text(GetLastError())};
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(call, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);

    // The watcher: the only other thread that touches `call`, and only to close it.
    std::mutex lock;
    // `lock` guards the four flags below. Whoever closes `call` sets `closed` under it, so the
    // watcher and this thread can't both close the handle.
    std::condition_variable wake;
    bool finished = false, closed = false, stopped = false, timed_out = false;
    std::thread watcher([&] {
      std::unique_lock guard(lock);
      while (!finished) {
        wake.wait_for(guard, std::chrono::milliseconds(50));
        if (finished) break;
        // Runs on the watcher's thread with `lock` held, about every 50 ms, while this thread may
        // be inside sink.head() or sink.body(). stopped() must therefore bear being called
        // alongside them.
        stopped = sink.stopped() || request.stop.stop_requested();
        timed_out = Clock::now() >= deadline;
        if (stopped || timed_out) {
          WinHttpCloseHandle(call);
          closed = true;
          break;
        }
      }
    });
    HttpStreamEnd end = transfer(call, request, limits, sink);
    {
      std::lock_guard guard(lock);
      finished = true;
      if (!closed) WinHttpCloseHandle(call);
      closed = true;
    }
    // Ends the watcher's 50 ms wait early. After the join the flags can be read without the lock.
    wake.notify_all();
    watcher.join();
    // A stop wins even over a complete answer, while a deadline that passed just as the body ended
    // leaves the complete answer standing. Either way the error from the closed handle is replaced
    // by the real cause.
    if (stopped) return {end.answered, false, "stopped"};
    if (timed_out && !end.complete) return {end.answered, false, fault_text(ERROR_WINHTTP_TIMEOUT)};
    return end;
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

// Accepts an address when both readers agree on it. Host names are compared without brackets or
// case, path and query exactly, so an address WinHTTP would alter is Ambiguous. For a port left
// out of the text, WinHTTP supplies the scheme's default, which matches the one the strict reading
// filled in.
std::variant<HttpAddress, AddressFault> read_http_address(std::string_view url) {
  auto read = read_strictly(url);
  if (!std::holds_alternative<HttpAddress>(read)) return read;
  const HttpAddress& address = std::get<HttpAddress>(read);
  // WinHTTP must crack the text requests go to into the same parts.
  const auto cracked = crack(win32::to_wide(address.text));
  if (!cracked || (cracked->scheme == INTERNET_SCHEME_HTTPS) != (address.scheme == "https") ||
      bare_host(win32::to_utf8(cracked->host)) != bare_host(address.host) ||
      cracked->port != address.port || win32::to_utf8(cracked->path) != address.path + address.query)
    return AddressFault::Ambiguous;
  return read;
}

std::unique_ptr<Http> make_http(std::chrono::milliseconds total_limit) {
  return std::make_unique<WinHttpClient>(total_limit);
}

Http& system_http() {
  // Made on the first call and shared by all callers. Requests share nothing but the limit, which
  // isn't written after construction; session, connection and call belong to each request. The 20
  // seconds apply to send() alone.
  static WinHttpClient http(std::chrono::seconds(20));
  return http;
}

}  // namespace corvanth::os
