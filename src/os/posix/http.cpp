// The HTTP client on libcurl: a fresh easy handle per request, TLS verified
// against the system's roots (libcurl's default, never turned off here), no
// redirects, http and https only, one total time limit, and a bounded body.
#include "os/http.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

namespace corvanth::os {

namespace {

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

struct Easy {
  CURL* handle = curl_easy_init();
  ~Easy() {
    if (handle) curl_easy_cleanup(handle);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

class CurlHttp final : public Http {
 public:
  explicit CurlHttp(std::chrono::milliseconds limit) : limit_(limit) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  HttpResult send(const HttpRequest& request) override {
    Easy easy;
    if (!easy.handle) return HttpNoAnswer{"the HTTP client could not be made"};
    CURL* c = easy.handle;
    Transfer transfer{&request, c, {}, false, false};
    char error[CURL_ERROR_SIZE] = {};
    HeaderList headers;
    for (const auto& [name, value] : request.headers)
      headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
    // libcurl adds "Expect: 100-continue" to larger bodies; the services never need it.
    headers.list = curl_slist_append(headers.list, "Expect:");

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    // Loopback services are reached directly even when a proxy is configured.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    if (request.method == "POST" || request.method == "PUT") {
      if (request.method == "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      return HttpNoAnswer{"unsupported method " + request.method};
    }

    const CURLcode code = curl_easy_perform(c);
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

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<Http> make_http(std::chrono::milliseconds total_limit) {
  return std::make_unique<CurlHttp>(total_limit);
}

Http& system_http() {
  static CurlHttp http(std::chrono::seconds(20));
  return http;
}

}  // namespace corvanth::os
