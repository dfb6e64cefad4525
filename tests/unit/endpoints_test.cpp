// Endpoints, page addresses and open_link, and the page-opening commands on
// the application assembled from fakes: open_page's names, open_setup while
// signed in (the dashboard) and signed out (the settings window and a sign-in).
#include "endpoints/endpoints.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "app/app.h"
#include "auth/account_status.h"
#include "auth/session.h"
#include "fakes/fake_services.h"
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

TEST(Endpoints, TakeTheBuildValueThenAFittingOverrideThenTheDefault) {
  EXPECT_EQ(endpoint_setting("CORVANTH_API_URL", "https://build.example", "http://dev", EndpointKind::Address,
                             environment({{"CORVANTH_API_URL", "https://env.example"}})),
            "https://build.example");
  EXPECT_EQ(endpoint_setting("CORVANTH_API_URL", std::nullopt, "http://dev", EndpointKind::Address,
                             environment({{"CORVANTH_API_URL", "https://env.example/base"}})),
            "https://env.example/base");
  testing::internal::CaptureStderr();
  for (const char* bad : {"", "javascript:alert(1)", "file:///etc/passwd", "https://user@host.example", "https://a b",
                          "api.example"})
    EXPECT_EQ(endpoint_setting("CORVANTH_SITE_URL", std::nullopt, "http://dev", EndpointKind::Address,
                               environment({{"CORVANTH_SITE_URL", bad}})),
              "http://dev")
        << bad;
  EXPECT_EQ(endpoint_setting("CORVANTH_OAUTH_CLIENT_ID", std::nullopt, "dev-client", EndpointKind::ClientId,
                             environment({{"CORVANTH_OAUTH_CLIENT_ID", "a&b=c"}})),
            "dev-client");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("CORVANTH_ENDPOINT CORVANTH_SITE_URL is not an http or https address; using http://dev\n"),
            std::string::npos);
  EXPECT_NE(said.find("CORVANTH_ENDPOINT CORVANTH_OAUTH_CLIENT_ID is not a client id; using dev-client\n"), std::string::npos);

  const Endpoints defaults = load_endpoints(environment({}));
  EXPECT_EQ(defaults.api_url, "http://127.0.0.1:8080");
  EXPECT_EQ(defaults.oauth_client_id.size(), 16u);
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
