// Endpoints, page addresses and open_link, the one reading of an address
// that may carry a token beside libcurl's own, and the page-opening commands
// on the application assembled from fakes: open_page's names, open_setup
// while signed in (the dashboard) and signed out (the settings window and a
// sign-in).
#include "endpoints/endpoints.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "app/app.h"
#include "auth/account_status.h"
#include "auth/requests.h"
#include "auth/session.h"
#include "fakes/fake_services.h"
#include "fakes/fake_sign_in_services.h"
#include "updates/updater.h"
#include "recording_reply.h"
#include "recording_shell.h"

namespace corvanth {
namespace {

EnvironmentReader environment(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Endpoints, TakeTheBuildValueThenASetVariableUnchangedThenTheDefault) {
  EXPECT_EQ(endpoint_setting("CORVANTH_API_URL", "https://build.example", "http://dev",
                             environment({{"CORVANTH_API_URL", "https://env.example"}})),
            "https://build.example");
  // A set variable is taken as it is: not trimmed, not checked, even empty
  // (a request to an address the client cannot read fails on its own).
  testing::internal::CaptureStderr();
  for (const char* set : {"https://env.example/base", "", "javascript:alert(1)", "file:///etc/passwd",
                          "https://user@host.example", "https://a b", "api.example", " https://api.example "})
    EXPECT_EQ(endpoint_setting("CORVANTH_SITE_URL", std::nullopt, "http://dev", environment({{"CORVANTH_SITE_URL", set}})),
              set);
  EXPECT_EQ(endpoint_setting("CORVANTH_OAUTH_CLIENT_ID", std::nullopt, "dev-client",
                             environment({{"CORVANTH_OAUTH_CLIENT_ID", "a&b=c"}})),
            "a&b=c");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(endpoint_setting("CORVANTH_SITE_URL", std::nullopt, "http://dev", environment({})), "http://dev");

  // An empty site address leaves the privacy page its path alone.
  EXPECT_EQ(page_address(load_endpoints(environment({{"CORVANTH_SITE_URL", ""}})), Page::Privacy), "/privacy");

  const Endpoints defaults = load_endpoints(environment({}));
  EXPECT_EQ(defaults.api_url, "http://127.0.0.1:8080");
  EXPECT_EQ(defaults.oauth_client_id.size(), 16u);
}

// Where libcurl connects for an address given to it as text (CURLOPT_URL
// reads it with these flags): its host, port and whether it carries user info.
struct Reached {
  std::string host;
  std::string port;
  bool user_info = false;
};

std::optional<Reached> curl_reaches(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  Reached reached;
  reached.host = part(CURLUPART_HOST).value_or("");
  for (char& c : reached.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  reached.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  reached.user_info = part(CURLUPART_USER).has_value() || part(CURLUPART_PASSWORD).has_value();
  return reached;
}

TEST(TokenAddress, TheCheckAndTheRequestReadEveryAddressAlike) {
  // The trick: for libcurl alone, what precedes "@" is user info, and the
  // request went to 10.9.9.9 while a reading that stopped at the backslash saw loopback.
  ASSERT_TRUE(curl_reaches("http://127.0.0.1:1\\@10.9.9.9:9999/v1/me"));
  EXPECT_EQ(curl_reaches("http://127.0.0.1:1\\@10.9.9.9:9999/v1/me")->host, "10.9.9.9");

  struct Row {
    std::string url;
    const char* host;  // where a token goes; nullptr: it is never sent
  };
  const std::vector<Row> rows = {
      {"http://127.0.0.1:1\\@10.9.9.9:9999/v1/me", nullptr},
      {"http://127.0.0.1:1@10.9.9.9:9999/v1/me", nullptr},
      {"http://127.0.0.1:1%5c@10.9.9.9:9999/v1/me", nullptr},
      {"http://127.0.0.1:1%5C@10.9.9.9:9999/v1/me", nullptr},
      {"http://@127.0.0.1:8080/v1/me", nullptr},
      {"https://user:pass@api.example/v1/me", nullptr},
      {"http://127.0.0.1\\.evil.example/v1/me", nullptr},
      {"http:\\\\127.0.0.1/v1/me", nullptr},
      {"http://127.0.0.1\t:8080/v1/me", nullptr},
      {"http://127.0.0.1:8080/v1/\tme", nullptr},
      {"http://127.0.0.1 :8080/v1/me", nullptr},
      {"http://127.0.0.1:8080/v1/m\xc3\xa9", nullptr},
      {"http://[::1%25eth0]:8080/v1/me", nullptr},
      {"http://[fe80::1%25eth0]:8080/v1/me", nullptr},
      {"http://127.0.0.1:0/v1/me", nullptr},
      {"http://127.0.0.1:65536/v1/me", nullptr},
      {"http://127.0.0.1:99999999999/v1/me", nullptr},
      {"http://localhost./v1/me", nullptr},
      {"http://127.0.0.1./v1/me", nullptr},
      {"http://127.0.0.1.evil.example/v1/me", nullptr},
      {"http://10.9.9.9/v1/me", nullptr},
      {"ftp://127.0.0.1/v1/me", nullptr},
      {"//127.0.0.1/v1/me", nullptr},
      {"http://127.0.0.1:8080/v1/a@10.9.9.9", "127.0.0.1"},
      {"http://127.0.0.1:8080/v1/me?next=@10.9.9.9", "127.0.0.1"},
      {"https://api.example/v1/me#@10.9.9.9", "api.example"},
      {"https://api.example./v1/me", "api.example."},
      {"HTTP://127.0.0.1:8080/v1/me", "127.0.0.1"},
      {"HTTPS://API.Example/v1/me", "api.example"},
      {"http:/127.0.0.1:8080/v1/me", "127.0.0.1"},
      {"http://[::1]:8080/v1/me", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]:8080/v1/me", "[::1]"},
      {"http://0x7f.1:8080/v1/me", "127.0.0.1"},
      {"http://2130706433:8080/v1/me", "127.0.0.1"},
      {"http://%6cocalhost:8080/v1/me", "localhost"},
      {"http://127.0.0.1:8080/v1/../v1/me", "127.0.0.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const auto address = token_address(row.url);
    os::fake::FakeHttp http;
    os::HttpRequest request;
    request.url = row.url;
    request.headers.emplace_back("Authorization", "Bearer secret");
    testing::internal::CaptureStderr();
    send_with_token(http, request);
    testing::internal::GetCapturedStderr();
    const CheckOutcome update =
        read_manifest(R"({"version":"9.0.0","url":)" + Json(row.url).dump() + R"(,"signature":"x"})", "1.0.0");
    if (!row.host) {
      EXPECT_FALSE(address);
      EXPECT_TRUE(http.sent().empty()) << "the token never leaves";
      EXPECT_TRUE(std::holds_alternative<CheckFailure>(update)) << "nothing is downloaded from it";
      continue;
    }
    ASSERT_TRUE(address);
    EXPECT_EQ(address->host, row.host);
    // The request goes to the text of the reading that was checked, and
    // libcurl, given that text, connects to the host and port checked.
    ASSERT_EQ(http.sent().size(), 1u);
    EXPECT_EQ(http.sent()[0].url, address->text);
    const auto reached = curl_reaches(address->text);
    ASSERT_TRUE(reached);
    EXPECT_EQ(reached->host, address->host);
    EXPECT_EQ(reached->port, std::to_string(address->port));
    EXPECT_FALSE(reached->user_info);
    EXPECT_EQ(address->text.find('#'), std::string::npos) << "a fragment is never part of what is sent";
    // And it is where libcurl would have gone with the address as written.
    if (const auto raw = curl_reaches(row.url)) {
      EXPECT_EQ(raw->host, address->host);
    }
    ASSERT_TRUE(std::holds_alternative<UpdateRecord>(update));
    EXPECT_EQ(std::get<UpdateRecord>(update).url, address->text);
  }

  // The system's client reads a request's address the same way, so an
  // address handed to it past every check is refused before it connects.
  const auto answer = os::make_http(std::chrono::seconds(2))->send({"GET", "http://127.0.0.1:1\\@10.9.9.9:9999/v1/me"});
  ASSERT_TRUE(std::holds_alternative<os::HttpNoAnswer>(answer));
  EXPECT_EQ(std::get<os::HttpNoAnswer>(answer).reason, "the address is not one Corvanth sends requests to");
}

TEST(Pages, AreNamedExactlyAndBuiltFromTheirBase) {
  const Endpoints e{"https://id", "c", "https://api", "https://app.example", "https://site.example"};
  EXPECT_EQ(page_address(e, Page::Privacy), "https://site.example/privacy");
  EXPECT_EQ(page_address(e, Page::Dashboard), "https://app.example/dashboard?from=desktop");
  EXPECT_EQ(page_address(e, Page::Billing), "https://app.example/dashboard/billing?from=desktop");
  EXPECT_EQ(page_address(e, Page::Microphone), "ms-settings:privacy-microphone");
  EXPECT_EQ(page_address(e, Page::ReportAnswer), "https://site.example/contact?about=ai-answer&from=desktop");
  EXPECT_EQ(page_address(e, Page::DownloadPage), "https://site.example/download?from=desktop");
  EXPECT_EQ(page_named("report-answer"), Page::ReportAnswer);
  EXPECT_EQ(page_named("Privacy"), std::nullopt);
  EXPECT_EQ(page_named("store"), std::nullopt);
}

TEST(OpenLink, PrintsInTestModeAndReportsAnOpenerThatFails) {
  RecordingShell shell;
  testing::internal::CaptureStderr();
  open_link(shell, "https://x.example/a b", "OPEN_PAGE", environment({{"CORVANTH_TEST_PRINT_SIGN_IN_LINK", ""}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "CORVANTH_OPEN_PAGE https://x.example/a b\n");
  EXPECT_TRUE(shell.window_calls().empty());

  shell.open_fails = true;
  testing::internal::CaptureStderr();
  open_link(shell, "ms-settings:privacy-microphone", "OPEN_PAGE", environment({}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "CORVANTH_OPEN the OPEN_PAGE could not be opened: no handler\n");
  EXPECT_EQ(shell.window_calls(), (std::vector<std::string>{"open ms-settings:privacy-microphone"}));
  EXPECT_EQ(shell.activity(), (std::vector<std::string>{"Corvanth couldn't open the page in your browser: no handler"}));
}

class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("CORVANTH_DASHBOARD_URL", "https://app.example", 1);
    ::setenv("CORVANTH_SITE_URL", "https://site.example", 1);
    ::unsetenv("CORVANTH_TEST_PRINT_SIGN_IN_LINK");
    app_.start_wait = [this](std::function<void()>) { ++threads_; };  // a sign-in would wait for the browser
    install_commands(app_);
  }
  void TearDown() override {
    ::unsetenv("CORVANTH_DASHBOARD_URL");
    ::unsetenv("CORVANTH_SITE_URL");
  }
  std::shared_ptr<RecordingReply> call(const char* name, Json args = Json::object()) {
    auto reply = std::make_shared<RecordingReply>();
    app_.dispatcher.handle(Message{name, std::move(args), "settings", reply});
    EXPECT_EQ(reply->settled, 1) << name;
    return reply;
  }

  int threads_ = 0;
  os::fake::FakeServices fakes_;
  RecordingShell shell_;
  App app_{shell_, fakes_.services};
};

TEST_F(PageCommands, OpenPageOpensItsFivePagesAndRefusesOthers) {
  EXPECT_EQ(call("open_page", {{"page", "privacy"}})->text, "null");
  EXPECT_EQ(call("open_page", {{"page", "billing"}})->text, "null");
  auto refused = call("open_page", {{"page", "Privacy"}});
  EXPECT_TRUE(refused->refused);
  EXPECT_EQ(refused->value, "That page isn't one Corvanth opens.");
  EXPECT_EQ(shell_.window_calls(), (std::vector<std::string>{"open https://site.example/privacy",
                                                              "open https://app.example/dashboard/billing?from=desktop"}));
}

TEST_F(PageCommands, TheMicrophonePageOpensTheSoundSettingsOrSaysThereAreNone) {
  EXPECT_EQ(call("open_page", {{"page", "microphone"}})->text, "null");
  EXPECT_EQ(fakes_.sound_settings.opened, 1);
  EXPECT_TRUE(shell_.window_calls().empty()) << "no address goes to the browser";

  fakes_.sound_settings.starts = false;
  EXPECT_TRUE(call("open_page", {{"page", "microphone"}})->refused);
  EXPECT_EQ(shell_.activity(), (std::vector<std::string>{"Corvanth couldn't open your sound settings."}));

  fakes_.sound_settings.program.reset();
  auto none = call("open_page", {{"page", "microphone"}});
  EXPECT_TRUE(none->refused);
  EXPECT_EQ(none->value, "Corvanth couldn't find this computer's sound settings.");
  EXPECT_EQ(fakes_.sound_settings.opened, 2) << "nothing to start";

  ::setenv("CORVANTH_TEST_PRINT_SIGN_IN_LINK", "", 1);
  fakes_.sound_settings.program = "gnome-control-center";
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("open_page", {{"page", "microphone"}})->text, "null");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "CORVANTH_OPEN_PAGE sound-settings gnome-control-center\n");
  EXPECT_EQ(fakes_.sound_settings.opened, 2);
  ::unsetenv("CORVANTH_TEST_PRINT_SIGN_IN_LINK");
}

TEST_F(PageCommands, OpenSetupOpensTheDashboardWhenSignedInElseSignsIn) {
  call("open_setup");
  EXPECT_EQ(shell_.window_calls(), (std::vector<std::string>{"show settings", "focus settings"}));
  EXPECT_EQ(threads_, 1);
  EXPECT_TRUE(app_.states.auth.busy.load());
  call("open_setup");  // a sign-in waits already: nothing more starts
  EXPECT_EQ(threads_, 1);
  app_.states.auth.busy = false;

  app_.states.auth.session = AuthSession{"a", "r", std::nullopt, std::chrono::steady_clock::now(), 1};
  call("open_setup");
  EXPECT_EQ(shell_.window_calls().back(), "open https://app.example/dashboard?from=desktop");
  EXPECT_EQ(shell_.window_calls().size(), 5u);
  EXPECT_EQ(threads_, 1);
}

}  // namespace
}  // namespace corvanth
