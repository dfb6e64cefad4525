// The HTTP client on WinHTTP: a fresh session per request, TLS through
// SChannel with the system's trusted roots (WinHTTP's default, never turned
// off), no redirects, http and https only, and the time limit for the whole
// request: each phase's time-out is what is left of it, and the body is read
// no longer than that.
#include "os/http.h"

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

using Clock = std::chrono::steady_clock;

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

int left_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(std::min<long long>(left, 0x7fffffff));
}

bool success(long status) { return status >= 200 && status <= 299; }

class WinHttpClient final : public Http {
 public:
  explicit WinHttpClient(std::chrono::milliseconds limit) : limit_(limit) {}

  HttpResult send(const HttpRequest& request) override {
    const auto deadline = Clock::now() + limit_;
    std::wstring url = win32::to_wide(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return HttpNoAnswer{fault_text(GetLastError())};
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
      return HttpNoAnswer{fault_text(ERROR_WINHTTP_UNRECOGNIZED_SCHEME)};
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    Handle session(WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return HttpNoAnswer{fault_text(GetLastError())};
    const int ms = left_ms(deadline);
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return HttpNoAnswer{fault_text(GetLastError())};
    const std::wstring method = win32::to_wide(request.method);
    Handle call(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!call) return HttpNoAnswer{fault_text(GetLastError())};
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
      return HttpNoAnswer{fault_text(GetLastError())};

    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(call.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    HttpAnswer answer;
    answer.status = static_cast<long>(status);
    if (!request.read_any_status && !success(answer.status)) return answer;  // a refusal's body is never read
    for (;;) {
      if (Clock::now() >= deadline) {
        answer.body_fault = fault_text(ERROR_WINHTTP_TIMEOUT);
        break;
      }
      const int remaining = left_ms(deadline);
      WinHttpSetOption(call.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<int*>(&remaining), sizeof remaining);
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(call.get(), &available)) {
        answer.body_fault = fault_text(GetLastError());
        break;
      }
      if (available == 0) break;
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
      answer.body.resize(at + read);
    }
    if (answer.body_fault) answer.body.clear();
    return answer;
  }

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<Http> make_http(std::chrono::milliseconds total_limit) {
  return std::make_unique<WinHttpClient>(total_limit);
}

Http& system_http() {
  static WinHttpClient http(std::chrono::seconds(20));
  return http;
}

}  // namespace corvanth::os
