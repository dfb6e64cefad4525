// The Windows build has no HTTP client yet: the program there is the core
// and its backend under test, without a shell that would send requests. Every
// request answers "no answer" with this reason, so sign-in and the account
// reads end in their no-connection texts rather than pretending to work.
// WinHTTP (SChannel, the system's roots) is the client meant to go here.
#include "os/http.h"

namespace corvanth::os {

namespace {

class NoHttp final : public Http {
 public:
  HttpResult send(const HttpRequest&) override { return HttpNoAnswer{"this Windows build has no HTTP client yet"}; }
};

}  // namespace

std::unique_ptr<Http> make_http(std::chrono::milliseconds) { return std::make_unique<NoHttp>(); }

Http& system_http() {
  static NoHttp http;
  return http;
}

}  // namespace corvanth::os
