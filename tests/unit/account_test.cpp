// The account reads against a scripted service: plan and credits, voices,
// history choices and their saves, the app's consents, and the privacy
// notice with its six-hour cache, outage fallback and per-session slot.
#include <gtest/gtest.h>

#include <thread>

#include "account/account.h"
#include "auth/account_status.h"
#include "auth/session.h"
#include "sign_in_rig.h"

namespace corvanth {
namespace {

using testing_support::SignInRig;
using os::fake::json_answer;

Json parsed(const std::string& text) { return Json::parse(text); }

// Each row scripts both requests and gives the whole answer as text, so the order of the keys and
// the explicit nulls are checked too. Each half fails alone: a 503 on the entitlements leaves the
// plan null while the credits still show 7.
TEST(PlanStatus, ReadsThePlanAndTheCredits) {
  struct Case {
    long entitlements_status;
    std::string entitlements;
    long balance_status;
    std::string balance;
    std::string expected;
  };
  // The total is the sum of the lots' whole-number amounts: 1000 + 500 gives 1500, and of "5", 3
  // and a lot without an amount only the 3 counts. An empty list sums to 0, but lots that are
  // missing or no list give null, as does a sum past the signed 64-bit range (9223372036854775807
  // + 1). A balance of 12.5 or 18446744073709551615 gives null credits. A plan needs a string as
  // its name, while its code may be any JSON, or null when absent.
  const std::vector<Case> cases = {
      {200, R"({"plan":{"code":"x","name":"N"}})", 200, R"({"available":1240,"lots":[{"amount":1000},{"amount":500}]})",
       R"({"signedIn":true,"plan":{"code":"x","name":"N"},"credits":1240,"creditsTotal":1500})"},
      {200, R"({"plan":{"name":"N"}})", 200, R"({"available":12.5,"lots":[]})",
       R"({"signedIn":true,"plan":{"code":null,"name":"N"},"credits":null,"creditsTotal":0})"},
      {200, R"({"plan":{"code":{"k":[1]},"name":"N"}})", 200, R"({"available":-3,"lots":[{"amount":"5"},{"amount":3},{}]})",
       R"({"signedIn":true,"plan":{"code":{"k":[1]},"name":"N"},"credits":-3,"creditsTotal":3})"},
      {200, R"({"plan":{"code":"x","name":5}})", 200, R"({"available":18446744073709551615})",
       R"({"signedIn":true,"plan":null,"credits":null,"creditsTotal":null})"},
      {503, "", 200, R"({"available":7,"lots":"many"})",
       R"({"signedIn":true,"plan":null,"credits":7,"creditsTotal":null})"},
      {200, R"([1])", 500, "", R"({"signedIn":true,"plan":null,"credits":null,"creditsTotal":null})"},
      {200, "{}", 200, R"({"available":1,"lots":[{"amount":9223372036854775807},{"amount":1}]})",
       R"({"signedIn":true,"plan":null,"credits":1,"creditsTotal":null})"},
  };
  for (const Case& c : cases) {
    SignInRig rig;
    rig.sign_in();
    rig.http.answer("GET /v1/entitlements", c.entitlements_status, c.entitlements);
    rig.http.answer("GET /v1/credits/balance", c.balance_status, c.balance);
    EXPECT_EQ(read_plan_status(rig.ctx), c.expected) << c.entitlements << " " << c.balance;
    // The exact list shows that the balance is asked for even after the entitlements failed or
    // could not be read, and that neither request is repeated.
    EXPECT_EQ(rig.http.calls(), (std::vector<std::string>{"GET /v1/entitlements", "GET /v1/credits/balance"}));
  }
}

TEST(VoiceCatalog, PassesTheVoicesOnAndReadsThePremiumFlag) {
  SignInRig rig;
  rig.sign_in();
  rig.http.answer("GET /v1/entitlements", 200, R"({"features":{"premiumVoice":true}})");
  // The keys stand out of alphabetical order on purpose: the answer is compared as text, so
  // sorting them on the way through would fail here.
  rig.http.answer("GET /v1/ai/voices", 200, R"({"voices":[{"voiceId":"v","zeta":1,"alpha":2}]})");
  EXPECT_EQ(read_voice_catalog(rig.ctx),
            R"({"signedIn":true,"voices":{"voices":[{"voiceId":"v","zeta":1,"alpha":2}]},"premium":true,"problem":null})");
  // Only a real true turns the flag on; the string "yes" reads as false. The failed voices request
  // is what fills the problem.
  rig.http.answer("GET /v1/entitlements", 200, R"({"features":{"premiumVoice":"yes"}})");
  rig.http.answer("GET /v1/ai/voices", 502, "");
  EXPECT_EQ(read_voice_catalog(rig.ctx),
            R"({"signedIn":true,"voices":null,"premium":false,"problem":"Corvanth's server answered 502"})");
  // Failed entitlements merely lower the flag to false and report no problem, since the voices
  // themselves arrived.
  rig.http.answer("GET /v1/entitlements", 500, "");
  rig.http.answer("GET /v1/ai/voices", 200, "[]");
  EXPECT_EQ(read_voice_catalog(rig.ctx), R"({"signedIn":true,"voices":[],"premium":false,"problem":null})");
}

TEST(AccountReads, SignedOutAnswerAtOnceWithoutARequest) {
  SignInRig rig;
  NoticeCache cache;
  EXPECT_EQ(read_plan_status(rig.ctx), R"({"signedIn":false,"plan":null,"credits":null,"creditsTotal":null})");
  EXPECT_EQ(read_voice_catalog(rig.ctx), R"({"signedIn":false,"voices":null,"premium":false,"problem":null})");
  EXPECT_EQ(read_history_choices(rig.ctx, std::nullopt), R"({"signedIn":false,"consents":null,"limits":null,"problem":null})");
  EXPECT_EQ(read_app_consents(rig.ctx), R"({"signedIn":false,"app":false,"title":false,"analytics":false,"problem":null})");
  EXPECT_EQ(read_privacy_notice(rig.ctx, cache), R"({"signedIn":false,"notice":null,"problem":null})");
  // A save while signed out still tells the player window to read again.
  EXPECT_EQ(save_history_and_notify(rig.ctx, "{}"), R"({"signedIn":false,"consents":null,"limits":null,"problem":null})");
  EXPECT_TRUE(rig.http.sent().empty());
  // One event for six calls: the five reads send none, only the save does. The assertion has to
  // stop the test here, because the next line indexes the first event.
  ASSERT_EQ(rig.shell.sent().size(), 1u);
  EXPECT_EQ(rig.shell.sent()[0].event, "player:preferences");
}

TEST(HistoryChoices, PassTheAnswersThroughAndAskTheLimitsOnlyAfterConsents) {
  SignInRig rig;
  rig.sign_in();
  rig.http.answer("GET /v1/privacy/consents", 503, "");
  EXPECT_EQ(read_history_choices(rig.ctx, std::nullopt),
            R"({"signedIn":true,"consents":null,"limits":null,"problem":"Corvanth's server answered 503"})");
  // With the consents unread there is nothing to set limits beside, so the second request is never
  // made.
  EXPECT_EQ(rig.http.count("GET /v1/activity/limits"), 0u);

  rig.http.answer("GET /v1/privacy/consents", 200, R"({"version":2,"retentionDays":30})");
  // The reverse case is milder: when only the limits fail, the consents are still shown, the
  // limits are null and no problem is reported.
  rig.http.answer("GET /v1/activity/limits", 500, "");
  EXPECT_EQ(read_history_choices(rig.ctx, std::nullopt),
            R"({"signedIn":true,"consents":{"version":2,"retentionDays":30},"limits":null,"problem":null})");

  // A save answers what the PUT returned, not what was sent.
  rig.http.answer("PUT /v1/privacy/consents", 200, R"({"version":3})");
  rig.http.answer("GET /v1/activity/limits", 200, R"({"planName":"Free"})");
  EXPECT_EQ(save_history_and_notify(rig.ctx, R"({"version":9,"choices":[]})"),
            R"({"signedIn":true,"consents":{"version":3},"limits":{"planName":"Free"},"problem":null})");
  // The limits are the last request, so a save reads them after the PUT has gone through.
  EXPECT_EQ(rig.http.sent().back().url, "https://api.test/v1/activity/limits");
  EXPECT_EQ(rig.shell.sent().back().event, "player:preferences");
}

TEST(HistoryChoices, TwoSavesNeverOverlap) {
  SignInRig rig;
  rig.sign_in();
  // Counts the requests being handled right now and the highest such count. They are atomic
  // because overlapping saves would run the handler on two threads at once.
  std::atomic<int> inside{0}, most{0};
  rig.http.on("PUT /v1/privacy/consents", [&](const os::HttpRequest& request) {
    most = std::max(most.load(), ++inside);
    // Holds the first save open long enough for the second thread to arrive. Without the pause the
    // two could miss each other by luck and the test would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --inside;
    return json_answer(200, request.body);
  });
  std::thread first([&] { save_history_and_notify(rig.ctx, R"({"n":1})"); });
  std::thread second([&] { save_history_and_notify(rig.ctx, R"({"n":2})"); });
  first.join();
  second.join();
  // Both saves must have reached the service; a single one would also leave the highest count at
  // 1.
  EXPECT_EQ(rig.http.count("PUT /v1/privacy/consents"), 2u);
  EXPECT_EQ(most.load(), 1);
}

TEST(AppConsents, ReduceTheTypedSwitches) {
  struct Case {
    std::string answer;
    std::string expected;
  };
  const std::string unreadable = "Corvanth couldn't read the consents: ";
  // A category listed twice, first false and then true, ends up on, and unknown categories are
  // ignored. The third row is the array form: the record's first element is the list, and each
  // entry is a category followed by its switch. No categories, a switch given as a string or a
  // repeated key make the whole record unreadable.
  const std::vector<Case> cases = {
      {R"({"categories":[{"category":"app_context","granted":false},{"category":"app_context","granted":true}]})",
       R"({"signedIn":true,"app":true,"title":false,"analytics":false,"problem":null})"},
      {R"({"version":1,"categories":[{"category":"app_window_title","granted":true},{"category":"product_analytics","granted":true}]})",
       R"({"signedIn":true,"app":false,"title":false,"analytics":true,"problem":null})"},
      {R"([[["app_context",true],["app_window_title",true],["other",true]]])",
       R"({"signedIn":true,"app":true,"title":true,"analytics":false,"problem":null})"},
      {R"({"version":1})", "problem"},
      {R"({"categories":[{"category":"app_context","granted":"true"}]})", "problem"},
      {R"({"categories":[{"category":"app_context","category":"x","granted":true}]})", "problem"},
  };
  for (const Case& c : cases) {
    SignInRig rig;
    rig.sign_in();
    rig.http.answer("GET /v1/privacy/consents", 200, c.answer);
    const Json got = parsed(read_app_consents(rig.ctx));
    if (c.expected == "problem") {
      // An unreadable record leaves every switch off, even where the entry itself seemed to grant
      // something.
      EXPECT_EQ(got["app"], false) << c.answer;
      EXPECT_EQ(got["title"], false);
      EXPECT_EQ(got["analytics"], false);
      // Must end the test when there is no string, as the next line's conversion would throw. That
      // line's search from position 0 is a test for the prefix; the detail after it is left open.
      ASSERT_TRUE(got["problem"].is_string()) << c.answer;
      EXPECT_EQ(got["problem"].get<std::string>().rfind(unreadable, 0), 0u) << got["problem"];
    } else {
      EXPECT_EQ(got, parsed(c.expected)) << c.answer;
    }
  }
  SignInRig rig;
  rig.sign_in();
  // A refused request names the status instead of using the unreadable-consents text.
  rig.http.answer("GET /v1/privacy/consents", 401, "");
  EXPECT_EQ(parsed(read_app_consents(rig.ctx))["problem"], "Corvanth's server answered 401");
}

TEST(NoticeRecord, IsReadStrictlyInBothForms) {
  // Turns a read error into an empty result; any other exception still fails the test.
  const auto read = [](const std::string& text) -> std::optional<Notice> {
    try {
      return read_notice(strict_json::parse(text));
    } catch (const strict_json::ReadError&) {
      return std::nullopt;
    }
  };
  // Unknown keys are skipped and the two optional fields may be absent. In the array form the
  // position decides: accepted, version, accepted version, time of acceptance.
  EXPECT_EQ(read(R"({"accepted":true,"version":2,"extra":1})"), (Notice{true, 2, std::nullopt, std::nullopt}));
  EXPECT_EQ(read(R"([false,3,2,"2026-01-01"])"), (Notice{false, 3, 2u, "2026-01-01"}));
  EXPECT_EQ(notice_json(Notice{true, 2, std::nullopt, std::nullopt}),
            R"({"accepted":true,"version":2,"acceptedVersion":null,"acceptedAt":null})");
  // Both required fields must be present with the right type, and the version must fit 32 unsigned
  // bits: 4294967296 is 2^32, one too many. A repeated key, a fifth array element and a bare
  // number are refused as well.
  for (const char* bad : {R"({"accepted":true})", R"({"version":1})", R"({"accepted":"yes","version":1})",
                          R"({"accepted":true,"version":4294967296})", R"({"accepted":true,"version":-1})",
                          R"({"accepted":true,"version":1,"version":1})", R"([true,1,2,"x",5])", "7"})
    EXPECT_FALSE(read(bad)) << bad;
}

// The cache lives as long as the fixture, so what one ask keeps is there for the next ask of the
// same test. Counting the requests is how the tests tell a kept notice from a fresh one.
struct PrivacyNotice : ::testing::Test {
  SignInRig rig;
  NoticeCache cache;
  void SetUp() override { rig.sign_in(); }
  Json ask() { return parsed(read_privacy_notice(rig.ctx, cache)); }
  void answer(long status, std::string body) { rig.http.answer("GET /v1/privacy/notice", status, std::move(body)); }
  std::size_t asked() const { return rig.http.count("GET /v1/privacy/notice"); }
};

TEST_F(PrivacyNotice, AnAcceptedNoticeIsKeptSixHours) {
  answer(200, R"({"accepted":true,"version":3,"acceptedVersion":3,"acceptedAt":"2026-12-01T10:00:00Z"})");
  EXPECT_EQ(ask(), parsed(R"({"signedIn":true,"notice":{"accepted":true,"version":3,"acceptedVersion":3,"acceptedAt":"2026-12-01T10:00:00Z"},"problem":null})"));
  // The token lives an hour; the refresh keeps the session (and its slot).
  rig.http.answer("POST /oauth/token", 200, testing_support::tokens_json("a", "r", 100000));
  // Six hours are 21600 seconds. At 21599 the kept notice still answers; one second later, at
  // exactly 21600, the service is asked again.
  rig.clock.advance(std::chrono::seconds(21599));
  EXPECT_EQ(ask()["notice"]["accepted"], true);
  EXPECT_EQ(asked(), 1u);
  rig.clock.advance(std::chrono::seconds(1));
  ask();
  EXPECT_EQ(asked(), 2u);
}

TEST_F(PrivacyNotice, ANoticeNotAcceptedIsAskedEveryTime) {
  answer(200, R"({"accepted":false,"version":3,"acceptedVersion":2})");
  EXPECT_EQ(ask()["notice"]["accepted"], false);
  rig.clock.advance(std::chrono::seconds(1));
  ask();
  EXPECT_EQ(asked(), 2u);
  // It is no fallback either.
  answer(503, "");
  EXPECT_EQ(ask(), parsed(R"({"signedIn":true,"notice":null,"problem":"Corvanth's server answered 503"})"));
}

// A mistyped CORVANTH_API_URL sends nothing, neither the token nor anything
// else: the window is told the service could not be reached.
TEST_F(PrivacyNotice, AnApiAddressTheClientCannotReadSendsNothing) {
  rig.env["CORVANTH_API_URL"] = "https//api.test";
  // The capture has to start before the ask, which writes the refusal to stderr.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ask(), parsed(R"({"signedIn":true,"notice":null,"problem":")" + std::string(NETWORK_TEXT) + R"("})"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("CORVANTH_AUTH refused"), std::string::npos);
  EXPECT_TRUE(rig.http.sent().empty());
}

TEST_F(PrivacyNotice, AnOutageAnswersTheKeptAcceptedNoticeAtAnyAge) {
  answer(200, R"({"accepted":true,"version":3})");
  ask();
  // The refresh must be scripted before the clock moves, because a day outlives the token from the
  // sign-in.
  rig.http.answer("POST /oauth/token", 200, testing_support::tokens_json("a", "r", 1000000));
  rig.clock.advance(std::chrono::hours(24));
  // No answer at all, as opposed to an error status. The notice is far past its six hours, so the
  // service is tried first and the kept copy is returned together with the problem.
  rig.http.on("GET /v1/privacy/notice", [](const os::HttpRequest&) { return os::HttpNoAnswer{"down"}; });
  EXPECT_EQ(ask(), parsed(R"({"signedIn":true,"notice":{"accepted":true,"version":3,"acceptedVersion":null,"acceptedAt":null},"problem":")" +
                          std::string(NETWORK_TEXT) + R"("})"));
  // A 200 without a version cannot be read as a notice. It counts as a failure too, so version 3
  // is still returned, with its own problem text.
  answer(200, R"({"accepted":true})");
  EXPECT_EQ(ask()["problem"], kNoticeUnreadableText);
  EXPECT_EQ(ask()["notice"]["version"], 3);
  // A newer answer that is not accepted replaces the kept one.
  answer(200, R"({"accepted":false,"version":4,"acceptedVersion":3})");
  EXPECT_EQ(ask()["notice"]["accepted"], false);
  // Had version 3 survived the answer before, this failure would bring it back; null shows that it
  // is gone.
  answer(500, "");
  EXPECT_EQ(ask()["notice"], nullptr);
}

TEST_F(PrivacyNotice, ANewSessionIgnoresTheOldSlot) {
  answer(200, R"({"accepted":true,"version":3})");
  ask();
  // The same cache object is used before and after. If its slot were not tied to the session, the
  // failing request below would return version 3 to the new sign-in.
  sign_out(rig.ctx);
  rig.sign_in("a2", "r2");
  answer(500, "");
  EXPECT_EQ(ask(), parsed(R"({"signedIn":true,"notice":null,"problem":"Corvanth's server answered 500"})"));
  EXPECT_EQ(asked(), 1u);  // counted since the new sign-in
}

}  // namespace
}  // namespace corvanth
