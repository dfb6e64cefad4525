#pragma once
// Where the program's web services live (`Endpoints`), which addresses may
// carry a token, and the one door through which an address leaves the
// program for the user's default handler (`open_link`). Free of state; any
// thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/http.h"

namespace corvanth {

class Shell;
namespace os {
class SoundSettings;
}

struct Endpoints {
  std::string oauth_issuer;
  std::string oauth_client_id;
  std::string api_url;
  std::string dashboard_url;
  std::string site_url;
};

// Reads one environment variable: its value, or nothing when it is not set
// or not valid UTF-8. The program reads the process environment; tests hand
// in their own.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

// The build's value when there is one; else the environment variable's
// value, unchanged (not trimmed, not checked), when it is set, even empty;
// else the development default.
std::string endpoint_setting(const char* variable, std::optional<std::string_view> build_value,
                             std::string_view fallback, const EnvironmentReader& environment = process_environment);

// Calls endpoint_setting five times, in the field order.
Endpoints load_endpoints(const EnvironmentReader& environment = process_environment);

// The address, read once by the HTTP client (os::read_http_address), when a
// request to it may carry a token (a bearer header, a refresh token or a
// code) or fetch an update: https anywhere, plain http only to a loopback
// host (127.0.0.0/8 as four decimal parts, ::1, localhost); never one the
// client refuses to read (user info, a backslash, an IPv6 zone…). The
// request then goes to the answer's `text`, so the host checked here is the
// host connected to.
std::optional<os::HttpAddress> token_address(std::string_view url);
// The same rule on an address already read.
bool may_carry_token(const os::HttpAddress& address);
inline bool may_carry_token(std::string_view url) { return token_address(url).has_value(); }
// The address's host as the HTTP client reads it, lower-cased, without port;
// empty when it reads none. For messages and the endpoint checks.
std::string url_host(std::string_view url);

// The pages the program links to, in their fixed order.
enum class Page { Privacy, Dashboard, Billing, Microphone, ReportAnswer, StorePage, DownloadPage };

// The page that `open_page` opens by this name (exact, lower case), if any.
std::optional<Page> page_named(std::string_view name);
std::string page_address(const Endpoints& endpoints, Page page);

// Opens an address with the user's default handler, or, while
// CORVANTH_TEST_PRINT_SIGN_IN_LINK is set (any value), writes
// "CORVANTH_{kind} {address}" on standard error instead. An opener that fails
// is told on standard error ("CORVANTH_OPEN …") and in the activity list,
// and then to `unopened` when given (on the main thread), so that the window
// the person used can say so.
using Unopened = std::function<void(const std::string& reason)>;
void open_link(Shell& shell, std::string_view address, std::string_view kind,
               const EnvironmentReader& environment = process_environment, Unopened unopened = {});
void open_known_page(Shell& shell, Page page, const EnvironmentReader& environment = process_environment,
                     Unopened unopened = {});

// The settings where the microphone is allowed for Corvanth (Page::Microphone):
// false when this system has none Corvanth knows, or they would not start
// (told in the activity list). In test mode (as for open_link) the settings
// are named on standard error, "CORVANTH_OPEN_PAGE sound-settings <which>",
// instead of opened.
bool open_microphone_settings(Shell& shell, os::SoundSettings& settings,
                              const EnvironmentReader& environment = process_environment);

}  // namespace corvanth
