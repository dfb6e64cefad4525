/*
 * Chooses the program's web addresses, decides which addresses may receive a token, and opens
 * pages and settings outside the program. load_endpoints gathers five values through
 * endpoint_setting, and page_address joins them with fixed paths for open_known_page. That call
 * reads the settings afresh, so nothing is cached here between calls. Links go out through the
 * shell and sound settings through their own object; a failed start is told on standard error and
 * in the activity list.
 */
#include "endpoints/endpoints.h"

#include <algorithm>
#include <cstdio>

#include "activity/activity.h"
#include "os/environment.h"
#include "os/sound_settings.h"
#include "shell/shell.h"
#include "support/text.h"

namespace corvanth {

namespace {

// Values a release build fixes; a development build has none of them.
#ifdef CORVANTH_BUILD_OAUTH_ISSUER
constexpr std::optional<std::string_view> kBuildIssuer = CORVANTH_BUILD_OAUTH_ISSUER;
#else
// Empty means that endpoint_setting goes on to the environment and then to the development
// default. The same holds for the four values below.
constexpr std::optional<std::string_view> kBuildIssuer = std::nullopt;
#endif
#ifdef CORVANTH_BUILD_OAUTH_CLIENT_ID
constexpr std::optional<std::string_view> kBuildClientId = CORVANTH_BUILD_OAUTH_CLIENT_ID;
#else
constexpr std::optional<std::string_view> kBuildClientId = std::nullopt;
#endif
#ifdef CORVANTH_BUILD_API_URL
constexpr std::optional<std::string_view> kBuildApi = CORVANTH_BUILD_API_URL;
#else
constexpr std::optional<std::string_view> kBuildApi = std::nullopt;
#endif
#ifdef CORVANTH_BUILD_DASHBOARD_URL
constexpr std::optional<std::string_view> kBuildDashboard = CORVANTH_BUILD_DASHBOARD_URL;
#else
constexpr std::optional<std::string_view> kBuildDashboard = std::nullopt;
#endif
#ifdef CORVANTH_BUILD_SITE_URL
constexpr std::optional<std::string_view> kBuildSite = CORVANTH_BUILD_SITE_URL;
#else
constexpr std::optional<std::string_view> kBuildSite = std::nullopt;
#endif

// There is no hosted development sign-in service: the development default of
// the issuer is the local development service, which plays it (./run starts it).
constexpr std::string_view kDevIssuer = "http://127.0.0.1:8080";
constexpr std::string_view kDevClientId = "corvanth-dev-cli";
// Same address as kDevIssuer: in development one local service plays both parts.
constexpr std::string_view kDevApi = "http://127.0.0.1:8080";
// No slash at the end, here and in kDevSite, because page_address appends paths that begin with
// one.
constexpr std::string_view kDevDashboard = "http://localhost:3100";
constexpr std::string_view kDevSite = "http://localhost:3200";

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  auto value = os::environment_text(name);
  // Broken text counts as not set, so endpoint_setting falls back to the default instead of
  // passing it on.
  if (value && !valid_utf8(*value)) return std::nullopt;
  return value;
}

std::string endpoint_setting(const char* variable, std::optional<std::string_view> build_value,
                             std::string_view fallback, const EnvironmentReader& environment) {
  // The build's value wins before the environment is asked, so in a build that has one the
  // variable has no effect.
  if (build_value) return std::string(*build_value);
  // A set variable is used as it is, even empty or mistyped: the person
  // asked for it, and a request to an address the HTTP client cannot read
  // fails with a clear message rather than going to the default.
  if (std::optional<std::string> value = environment(variable)) return std::move(*value);
  return std::string(fallback);
}

// The values fill Endpoints by position. All five fields are strings, so a swapped pair would
// still compile and send requests to the wrong service.
Endpoints load_endpoints(const EnvironmentReader& environment) {
  return {
      endpoint_setting("CORVANTH_OAUTH_ISSUER", kBuildIssuer, kDevIssuer, environment),
      endpoint_setting("CORVANTH_OAUTH_CLIENT_ID", kBuildClientId, kDevClientId, environment),
      endpoint_setting("CORVANTH_API_URL", kBuildApi, kDevApi, environment),
      endpoint_setting("CORVANTH_DASHBOARD_URL", kBuildDashboard, kDevDashboard, environment),
      endpoint_setting("CORVANTH_SITE_URL", kBuildSite, kDevSite, environment),
  };
}

std::string url_host(std::string_view url) {
  const auto read = os::read_http_address(url);
  // get_if gives null when the reader answered with something other than an address, and the
  // result is then empty.
  const auto* address = std::get_if<os::HttpAddress>(&read);
  return address ? address->host : std::string();
}

// Over plain http a token travels unencrypted, so that scheme passes only for hosts that stay on
// this computer. Any scheme other than these two is refused.
bool may_carry_token(const os::HttpAddress& address) {
  if (address.scheme == "https") return true;
  if (address.scheme != "http") return false;
  const std::string& host = address.host;
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  std::size_t at = 0;
  // The test includes the end itself, so that a host with a dot at its end yields one more, empty
  // part and is refused.
  while (at <= host.size()) {
    // After the last dot find returns npos, which min turns into the end of the host.
    const std::size_t dot = std::min(host.find('.', at), host.size());
    const std::string_view part = std::string_view(host).substr(at, dot - at);
    // The order matters: stoi runs only on one to three digits, so it can neither throw nor
    // overflow. A part such as 256 is refused by the last test.
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    at = dot + 1;
  }
  // The count refuses short forms such as "127.1", whose two parts each pass the tests above, and
  // longer ones with five parts.
  return parts == 4;
}

std::optional<os::HttpAddress> token_address(std::string_view url) {
  auto read = os::read_http_address(url);
  auto* address = std::get_if<os::HttpAddress>(&read);
  // An address that cannot be read and one that may not carry a token give the same empty answer.
  if (!address || !may_carry_token(*address)) return std::nullopt;
  return std::move(*address);
}

// StorePage and DownloadPage have no name here, so they open only for code that passes the enum
// value itself.
std::optional<Page> page_named(std::string_view name) {
  if (name == "privacy") return Page::Privacy;
  if (name == "dashboard") return Page::Dashboard;
  if (name == "billing") return Page::Billing;
  if (name == "microphone") return Page::Microphone;
  if (name == "report-answer") return Page::ReportAnswer;
  return std::nullopt;
}

// Microphone and StorePage use Windows address schemes and ignore the endpoints; the others build
// on the site or dashboard address.
std::string page_address(const Endpoints& e, Page page) {
  switch (page) {
    case Page::Privacy: return e.site_url + "/privacy";
    case Page::Dashboard: return e.dashboard_url + "/dashboard?from=desktop";
    case Page::Billing: return e.dashboard_url + "/dashboard/billing?from=desktop";
    case Page::Microphone: return "ms-settings:privacy-microphone";
    case Page::ReportAnswer: return e.site_url + "/contact?about=ai-answer&from=desktop";
    case Page::StorePage: return "ms-windows-store://pdp/?ProductId=9NCORVANTH01";
    case Page::DownloadPage: return e.site_url + "/download?from=desktop";
  }
  return {};
}

void open_link(Shell& shell, std::string_view address, std::string_view kind, const EnvironmentReader& environment,
               Unopened unopened) {
  if (environment("CORVANTH_TEST_PRINT_SIGN_IN_LINK")) {
    // The views need not end in a null character, so their lengths are passed along with the
    // pointers.
    std::fprintf(stderr, "CORVANTH_%.*s %.*s\n", static_cast<int>(kind.size()), kind.data(),
                 static_cast<int>(address.size()), address.data());
    return;
  }
  // The callback owns its copy of kind and takes over unopened, so it does not depend on this
  // call's arguments. The shell is held by reference and must still exist when the callback runs.
  shell.open_url(address, [&shell, kind = std::string(kind), unopened = std::move(unopened)](std::string reason) {
    std::fprintf(stderr, "CORVANTH_OPEN the %s could not be opened: %s\n", kind.c_str(), reason.c_str());
    emit_activity(shell, false, "", "Corvanth couldn't open the page in your browser: " + reason);
    // Calling an empty std::function would throw, and the default for unopened is empty.
    if (unopened) unopened(reason);
  });
}

void open_known_page(Shell& shell, Page page, const EnvironmentReader& environment, Unopened unopened) {
  // The address is a temporary that lives until open_link returns.
  open_link(shell, page_address(load_endpoints(environment), page), "OPEN_PAGE", environment, std::move(unopened));
}

bool open_microphone_settings(Shell& shell, os::SoundSettings& settings, const EnvironmentReader& environment) {
  // Asked before the test-mode branch, so that a test run also reports "(none)" and false on a
  // system without known settings.
  const std::optional<std::string> which = settings.which();
  if (environment("CORVANTH_TEST_PRINT_SIGN_IN_LINK")) {
    std::fprintf(stderr, "CORVANTH_OPEN_PAGE sound-settings %s\n", which ? which->c_str() : "(none)");
    return which.has_value();
  }
  // Having no known settings adds nothing to the activity list; only a failed start does.
  if (!which) return false;
  if (settings.open()) return true;
  std::fprintf(stderr, "CORVANTH_OPEN the sound settings (%s) could not be started\n", which->c_str());
  emit_activity(shell, false, "", "Corvanth couldn't open your sound settings.");
  return false;
}

}  // namespace corvanth
