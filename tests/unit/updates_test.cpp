// The update state's texts, the version gate, the update thread's schedule,
// update runs and installs, over a desk of fakes: a recording shell, a fake
// clock, an update host that serves a manifest and a download, and updates
// staged in memory. Signatures are made at test time (update_signing.h).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <tuple>

#include "fakes/fake_clock.h"
#include "fakes/fake_self_update.h"
#include "os/signatures.h"
#include "recording_shell.h"
#include "settings_scratch_folder.h"
#include "update_signing.h"
#include "updates/commands.h"
#include "updates/gate.h"
#include "updates/run.h"
#include "updates/semver.h"
#include "updates/thread.h"
#include "updates/updater.h"

namespace corvanth {
namespace {

using os::fake::FakeClock;
using os::fake::FakeSelfUpdate;
using testing_support::TestSigner;

// The text is the version for Downloading, Ready and Installing and the sentence to show for Note;
// the other kinds leave it empty.
UpdatePhase phase(PhaseKind kind, std::string text = {}) { return UpdatePhase::of(kind, std::move(text)); }

// --- texts ---

TEST(UpdateTexts, NoticeStatusAndTrayFollowSourcePhaseAndRequirement) {
  // Each notice begins with this sentence, so the table below holds just the part after it, which
  // changes with the source and the phase.
  const std::string lead = "This version of Corvanth (1.0.7) needs an update before it can work again. ";
  // The detail and button belong to the required notice and do not depend on the required flag;
  // the message and tray text do. The two UpToDate rows show it: with the flag the message says
  // the new version isn't ready yet, without it the same phase says "You have the latest version."
  struct Case {
    UpdateSource source;
    UpdatePhase phase;
    bool required;
    std::string detail, button;
    bool notice_busy;
    std::string message;
    std::string tray;
    bool tray_enabled;
  } cases[] = {
      {UpdateSource::Updater, phase(PhaseKind::Idle), false, "Corvanth is updating now and will open again by itself.",
       "Update now", false, "", "Check for updates", true},
      {UpdateSource::Updater, phase(PhaseKind::Checking), true, "Corvanth is updating now and will open again by itself.",
       "Update now", true, "Checking for updates\u2026", "Checking for updates\u2026", false},
      {UpdateSource::Updater, phase(PhaseKind::UpToDate), true,
       "The new version isn't ready to download yet. Corvanth will try again soon.", "Update now", false,
       "The new version isn't ready to download yet. Corvanth will try again soon.", "Update now (required)", true},
      {UpdateSource::Updater, phase(PhaseKind::UpToDate), false,
       "The new version isn't ready to download yet. Corvanth will try again soon.", "Update now", false,
       "You have the latest version.", "Check for updates", true},
      {UpdateSource::Updater, phase(PhaseKind::Downloading, "1.0.8"), true,
       "Downloading version 1.0.8. Corvanth will open again by itself.", "Update now", true,
       "Downloading version 1.0.8\u2026", "Downloading version 1.0.8\u2026", false},
      {UpdateSource::Updater, phase(PhaseKind::Ready, "1.0.8"), true,
       "Installing version 1.0.8. Corvanth will open again by itself.", "Update now", false,
       "Version 1.0.8 is ready. Restart Corvanth to finish updating.", "Restart to update to 1.0.8", true},
      {UpdateSource::Updater, phase(PhaseKind::Installing, "1.0.8"), true,
       "Installing version 1.0.8. Corvanth will open again by itself.", "Update now", true,
       "Installing version 1.0.8. Corvanth will open again in a moment.", "Installing version 1.0.8\u2026", false},
      {UpdateSource::Updater, phase(PhaseKind::Failed), true,
       "Corvanth couldn't get the update. Check your connection, then choose Update now.", "Update now", false,
       "Couldn't check for updates. Corvanth will try again later.", "Update now (required)", true},
      {UpdateSource::Store, phase(PhaseKind::Note, std::string(kStoreNote)), true, "Update it in the Microsoft Store.",
       "Open the Microsoft Store", false, "Updates come from the Microsoft Store.", "Update now (required)", true},
      {UpdateSource::DownloadPage, phase(PhaseKind::Failed), true, "Download the latest version from corvanth.app.",
       "Open the download page", false, "Couldn't check for updates. Corvanth will try again later.",
       "Update now (required)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(status_message(c.phase, false) + " / " + c.detail);
    // The notice is built for every row, even those where nothing is required, because the flag is
    // not one of its inputs. The page name is passed in and appears in the DownloadPage detail.
    const RequiredNotice notice = required_notice_text("1.0.7", c.source, c.phase, "corvanth.app");
    EXPECT_EQ(notice.title, "Update required");
    EXPECT_EQ(notice.text, lead + c.detail);
    EXPECT_EQ(notice.button, c.button);
    EXPECT_EQ(notice.busy, c.notice_busy);
    EXPECT_EQ(status_message(c.phase, c.required), c.message);
    EXPECT_EQ(tray_item_text(c.phase, c.required), std::make_pair(c.tray, c.tray_enabled));
  }
  // Ready refuses a new run but is not shown busy; nothing is both ready and busy.
  for (unsigned k = 0; k < 8; ++k) {
    // The cast relies on the eight kinds being numbered 0 to 7 without gaps. A ninth kind would go
    // unchecked until the loop's bound is raised.
    const auto kind = static_cast<PhaseKind>(k);
    EXPECT_FALSE(kind == PhaseKind::Ready && busy_as_shown(kind));
    EXPECT_TRUE(!busy_as_shown(kind) || busy_for_run(kind));
  }
  // Being refused a run is wider than looking busy: Ready already has an update waiting, and Note
  // means updates come from elsewhere. Failed must stay outside it, or one failed check would stop
  // all later ones.
  EXPECT_TRUE(busy_for_run(PhaseKind::Ready));
  EXPECT_TRUE(busy_for_run(PhaseKind::Note));
  EXPECT_FALSE(busy_for_run(PhaseKind::Failed));
}

// The whole text is compared, so the order of the keys, the camel-case names and the lack of
// spaces are all pinned, inside the required object too.
TEST(UpdateTexts, JsonKeepsItsKeyOrder) {
  UpdateStatus status{"1.0.7", "", false, false, true, RequiredNotice{"t", "x", "b", true}};
  EXPECT_EQ(status_json(status),
            R"({"version":"1.0.7","message":"","ready":false,"busy":false,"canCheck":true,)"
            R"("required":{"title":"t","text":"x","button":"b","busy":true}})");
  // Without a requirement the key stays in the JSON with the value null, so a reader can tell "not
  // required" without testing whether the key exists.
  status.required.reset();
  EXPECT_NE(status_json(status).find(R"("required":null)"), std::string::npos);
}

// --- versions ---

TEST(RequiredVersion, DecidesByStrictSemanticVersions) {
  const std::optional<std::string> none;
  // Three outcomes are kept apart. With 1.0.9 held, a missing minimum keeps 1.0.9, a malformed one
  // such as "1.2" clears it, and a valid one above the running version replaces it, as 1.1.0 does.
  // A valid minimum at or below the running version gives no requirement.
  const std::optional<std::string> held = "1.0.9";
  // Build metadata does not count, so 1.0.7+build.5 equals the running 1.0.7. A pre-release ranks
  // below its release: a running 1.0.7-rc.1 needs 1.0.7, while a running 1.0.7 already satisfies
  // 1.0.7-rc.1. The largest accepted number is 18446744073709551615, the 64-bit maximum; one more
  // makes the text invalid.
  struct Case {
    std::optional<std::string> previous;
    const char* running;
    std::optional<std::string> minimum;
    std::optional<std::string> expected;
  } cases[] = {
      {none, "1.0.7", "1.0.8", "1.0.8"},
      {none, "1.0.7", "1.0.7", none},
      {none, "1.0.7", "1.0.7+build.5", none},
      {none, "1.0.7", "1.0.8-beta.1", "1.0.8-beta.1"},
      {none, "1.0.7-rc.1", "1.0.7", "1.0.7"},
      {none, "1.0.7", "1.0.7-rc.1", none},
      {held, "1.0.7", "v1.2.0", none},
      {held, "1.0.7", " 1.2.0", none},
      {held, "1.0.7", "1.2", none},
      {held, "1.0.7", "1.02.0", none},
      {held, "1.0.7", "1.0.8-01", none},  // a numeric pre-release identifier with a leading zero
      {held, "1.0.7", "18446744073709551616.0.0", none},  // past 64 bits
      {none, "1.0.7", "18446744073709551615.0.0", "18446744073709551615.0.0"},
      {held, "1.0.7", none, held},  // no answer keeps what was decided
      {held, "1.0.7", "1.0.9", held},
      {held, "1.0.7", "1.1.0", "1.1.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(required_version(c.previous, c.running, c.minimum), c.expected)
        << c.running << " against " << c.minimum.value_or("(none)");
  }
}

TEST(SemVer, PreReleasesRankByTheStandardsRules) {
  // Each below the next, from the standard's own example.
  const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  // Neighbours are compared both ways, so a comparison that gives one sign for every input fails.
  // Numeric identifiers compare as numbers: beta.2 is below beta.11, though as text "11" would
  // sort before "2".
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    auto a = parse_semver(order[i]), b = parse_semver(order[i + 1]);
    // Both must have parsed before they are dereferenced, so this stops the test where an EXPECT
    // would let it go on.
    ASSERT_TRUE(a && b) << order[i];
    EXPECT_LT(compare_semver(*a, *b), 0) << order[i] << " < " << order[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0);
  }
  // Differing build metadata compares as equal, neither above nor below.
  EXPECT_EQ(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), 0);
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0+", "1.0.0-a..b", "1.0.0-é", "1.0.0 "})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// --- the rig ---

// Serves the manifest at /desktop/latest.json and the update at /download,
// each counted; the download is streamed in pieces of the test's choosing.
class UpdateHost final : public os::Http {
 public:
  os::HttpResult send(const os::HttpRequest&) override {
    // The hit is counted before the wait, so a held request already shows in manifest_hits.
    // Waiting gives up the lock, which is what lets release() take it and clear the hold.
    std::unique_lock lock(lock_);
    ++manifest_hits;
    released_.wait(lock, [this] { return !hold; });
    // A missing manifest stands for a host that can't be reached, and a new host starts that way.
    // An empty string is different: the host answers, with an empty body and whatever status the
    // test set.
    if (!manifest) return os::HttpNoAnswer{"no route to the update host"};
    return os::HttpAnswer{manifest_status, *manifest, std::nullopt};
  }
  os::HttpStreamEnd stream(const os::HttpRequest&, const os::HttpStreamLimits&, os::HttpStreamSink& sink) override {
    std::string body;
    std::uint64_t repeat;
    {
      // The body and its count are copied under the lock and streamed after it is released, so the
      // sink's own work, such as writing the file, never runs while the host is locked.
      std::lock_guard lock(lock_);
      ++download_hits;
      body = download;
      repeat = download_repeat;
    }
    // A sink that returns false, here or for a piece of the body, ends the stream at once. That is
    // how a receiver refuses a download before all of it has been sent.
    if (!sink.head(200, {})) return {true, false, "stopped"};
    for (std::uint64_t i = 0; i < repeat; ++i)
      if (!sink.body(body)) return {true, false, "stopped"};
    return {true, true, ""};
  }

  void release() {
    {
      // The flag changes under the same lock that the waiting request tests it with. Otherwise the
      // notification could fall between its test and its sleep and be lost.
      std::lock_guard lock(lock_);
      hold = false;
    }
    released_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable released_;
  bool hold = false;
  std::optional<std::string> manifest;
  long manifest_status = 200;
  std::string download;
  // How many times the body is sent in one download. A small string repeated makes a large
  // download without holding it all in memory.
  std::uint64_t download_repeat = 1;
  int manifest_hits = 0;
  int download_hits = 0;
};

// What the fake restart throws: on success the real one never returns, and
// nothing after it runs.
struct Restarted {};

// One program start with all its surroundings faked. The callbacks capture this object's address,
// so it must stay in place and outlive every use of its desk. A new rig has no source chosen by
// the test, no manifest and its own random key.
struct Rig {
  RecordingShell shell;
  Updates updates;
  FakeClock clock;
  UpdateHost host;
  FakeSelfUpdate self_update;
  TestSigner signer;
  std::string version = "1.0.7";

  // The desk's callbacks take this before they touch lines, reports, pages, cards or
  // settings_opened, since a run may be on another thread.
  std::mutex lock;
  std::vector<std::string> lines, reports, pages;
  std::vector<std::pair<RequiredNotice, os::Point>> cards;
  std::optional<os::Point> pointer;
  int settings_opened = 0;
  int restarts = 0;
  bool other_visible = false;
  // The requirements answer: JSON text, or nothing for a failed request.
  std::optional<std::string> requirements;
  std::atomic<int> requirement_checks{0};

  // Must stay below the members make() uses. Members are initialised in the order they are
  // declared, so a desk placed higher would be built from a signer, host or version that does not
  // exist yet.
  std::shared_ptr<UpdateDesk> desk = make();

  std::shared_ptr<UpdateDesk> make() {
    // The settings name one endpoint and trust this rig's own signer, so what offer() signs by
    // default passes. "passive" is the install mode, and comes back in the fake's record of an
    // install.
    auto d = std::make_shared<UpdateDesk>(UpdateDesk{updates, shell, version,
                                                     UpdaterSettings{{"https://downloads.test/desktop/latest.json"},
                                                                     signer.configured_key(), "passive"},
                                                     host, os::system_signatures(), self_update, clock});
    d->fetch_requirements = [this]() -> std::optional<strict_json::Value> {
      ++requirement_checks;
      // An empty optional is a request that failed, which is not the same as an answer without a
      // minimum version, though the gate treats both as no news.
      if (!requirements) return std::nullopt;
      return strict_json::parse(*requirements);
    };
    d->open_settings = [this] {
      // Opening the settings window counts as use of the program, and use keeps a Startup run from
      // installing by itself.
      updates.used.store(true);
      std::lock_guard l(lock);
      ++settings_opened;
    };
    d->open_page = [this](UpdateSource source) {
      std::lock_guard l(lock);
      pages.push_back(source == UpdateSource::Store ? "store" : "download");
    };
    d->pointer = [this] { return pointer; };
    d->show_card_notice = [this](const RequiredNotice& notice, os::Point at) {
      std::lock_guard l(lock);
      cards.emplace_back(notice, at);
    };
    d->other_window_visible = [this] { return other_visible; };
    d->report = [this](std::string_view code, std::string_view message, std::source_location) {
      std::lock_guard l(lock);
      reports.push_back(std::string(code) + ": " + std::string(message));
    };
    // Throwing leaves the caller at the point where the real restart would end the process. A test
    // that expects a restart must expect Restarted, and one that doesn't fails if it escapes.
    d->restart = [this] {
      ++restarts;
      throw Restarted{};
    };
    // The body runs on the caller's thread, so its effects are complete when the call returns and
    // tests can check them without waiting. A Restarted thrown inside it also reaches the caller.
    d->start_thread = [](std::function<void()> body) { body(); };  // in place
    d->log = [this](const std::string& line) {
      std::lock_guard l(lock);
      lines.push_back(line);
    };
    return d;
  }

  void set_source(UpdateSource source) {
    std::lock_guard l(updates.source_lock);
    updates.source = source;
  }
  // Signs the bytes for the offered version unless a signature is given. Passing one lets a test
  // pair a manifest with a signature for other bytes, another version or another key, or with no
  // valid signature at all. The manifest status is left as it was.
  void offer(std::string_view version_text, std::string bytes, std::optional<std::string> signature = std::nullopt) {
    std::lock_guard l(host.lock_);
    host.download = bytes;
    const std::string sig = signature ? *signature : signer.signature(bytes, version_text);
    // The values are put into the JSON without escaping, so the version and signature must hold no
    // quotes or backslashes. Base64 has neither.
    host.manifest = R"({"version":")" + std::string(version_text) + R"(","url":"https://downloads.test/u","signature":")" +
                    sig + R"("})";
  }
  // The "updates" events' statuses, in order.
  std::vector<Json> statuses() const {
    std::vector<Json> out;
    // Both the event name and the window label must match, so other events, such as the one that
    // selects a section, do not disturb the counts.
    for (const Sent& sent : shell.sent())
      if (sent.event == "updates" && sent.label == "settings") out.push_back(sent.payload);
    return out;
  }
  std::vector<std::string> taken_lines() {
    std::lock_guard l(lock);
    // Taking the lines also empties the list, so each call returns what was logged since the one
    // before and a test can check its steps separately.
    return std::exchange(lines, {});
  }
};

// --- state, refresh and the gate ---

TEST(UpdateState, EveryPhaseChangeRefreshesTheTrayItemAndTheSettingsWindow) {
  Rig rig;
  set_update_phase(*rig.desk, phase(PhaseKind::Checking));  // no tray item yet: the event alone
  ASSERT_EQ(rig.statuses().size(), 1U);
  EXPECT_EQ(rig.statuses()[0]["message"], "Checking for updates\u2026");
  EXPECT_EQ(rig.statuses()[0]["busy"], true);

  std::vector<std::string> tray;
  {
    std::lock_guard lock(rig.updates.tray_lock);
    // Text and enabled state go into one list, which shows that both are set on each change and
    // that the text comes first.
    rig.updates.tray_item = TrayItem{[&](std::string text) { tray.push_back(text); },
                                     [&](bool enabled) { tray.push_back(enabled ? "enabled" : "disabled"); }};
  }
  set_update_phase(*rig.desk, phase(PhaseKind::Ready, "1.0.8"));
  // Repeating the same phase is not skipped: it gives two more tray calls and a third status
  // event. Code that waits for a refresh may rely on one for every call.
  set_update_phase(*rig.desk, phase(PhaseKind::Ready, "1.0.8"));
  EXPECT_EQ(tray, (std::vector<std::string>{"Restart to update to 1.0.8", "enabled", "Restart to update to 1.0.8",
                                            "enabled"}));
  ASSERT_EQ(rig.statuses().size(), 3U);
  EXPECT_EQ(rig.statuses()[2]["ready"], true);
  EXPECT_EQ(rig.statuses()[2]["busy"], false);
}

TEST(UpdateGate, ANewRequirementIsAnnouncedOnceAndAnUnreadableOneClearsIt) {
  Rig rig;
  rig.set_source(UpdateSource::Updater);
  // The running version is 1.0.7, so 1.0.8 becomes a requirement. The unknown key "other" must not
  // make the answer invalid.
  rig.requirements = R"({"minimumVersion":"1.0.8","other":1})";
  EXPECT_TRUE(check_requirements(*rig.desk));
  EXPECT_EQ(rig.taken_lines(), std::vector<std::string>{"CORVANTH_UPDATE required: 1.0.7 is below the minimum"});
  EXPECT_EQ(rig.shell.activity(), std::vector<std::string>{"Corvanth needs an update."});
  EXPECT_EQ(rig.settings_opened, 1);
  // The fake clock moves without real waiting, so the five seconds are seen as elapsed time rather
  // than as a slow test.
  EXPECT_EQ(rig.clock.elapsed(), std::chrono::seconds(5)) << "the Updater source waits before its run";
  ASSERT_EQ(rig.statuses().size(), 1U);
  EXPECT_TRUE(rig.statuses()[0]["required"].is_object());

  // The same answer again, and answers that say nothing: no trace at all.
  for (std::optional<std::string> answer : {std::optional<std::string>(R"({"minimumVersion":"1.0.8"})"),
                                            std::optional<std::string>(R"({"minimumVersion":null})"),
                                            std::optional<std::string>(R"({"minimumVersion":108})"),
                                            std::optional<std::string>(R"([{"minimumVersion":"9.0.0"}])"),
                                            std::optional<std::string>(R"({})"), std::optional<std::string>()}) {
    // A null, a number, an array, an object without the key and a failed request all leave the
    // decided 1.0.8 in place. The array holds 9.0.0, which must not be picked up from inside it.
    rig.requirements = answer;
    EXPECT_TRUE(check_requirements(*rig.desk)) << answer.value_or("(failed)");
  }
  EXPECT_TRUE(rig.taken_lines().empty());
  EXPECT_EQ(rig.shell.activity().size(), 1U);
  EXPECT_EQ(rig.statuses().size(), 1U);
  EXPECT_EQ(rig.settings_opened, 1);

  // Here the minimum is a string but not a full version. Unlike the answers above, that counts as
  // a decision and withdraws the requirement. The log stays empty; the refreshed status is the
  // sole sign.
  rig.requirements = R"({"minimumVersion":"1.2"})";
  EXPECT_FALSE(check_requirements(*rig.desk));
  EXPECT_EQ(rig.statuses().size(), 2U) << "cleared: the texts are refreshed";
  EXPECT_TRUE(rig.statuses()[1]["required"].is_null());
  EXPECT_TRUE(rig.taken_lines().empty());
}

TEST(UpdateGate, ABlockedActionShowsTheCardAtItsPointTheMouseOrTheFallback) {
  Rig rig;
  rig.set_source(UpdateSource::Updater);
  // Without a requirement the action goes ahead: the result is false and no card appears, even
  // though a point was given.
  EXPECT_FALSE(block_if_update_required(rig.desk, os::Point{5, 6}));
  EXPECT_TRUE(rig.cards.empty());

  rig.requirements = R"({"minimumVersion":"2.0.0"})";
  check_requirements(*rig.desk);
  rig.shell.activity();
  EXPECT_TRUE(block_if_update_required(rig.desk, os::Point{700, 400}));  // the pill's point
  // The point is passed on unchanged, so a negative x, as on a screen to the left of the main one,
  // is not pulled back to zero.
  rig.pointer = os::Point{-300, 20};
  EXPECT_TRUE(block_if_update_required(rig.desk, std::nullopt));  // a shortcut: the pointer
  // With no point given and no pointer known, the card still has to appear somewhere, and 240, 160
  // is the fixed place.
  rig.pointer.reset();
  EXPECT_TRUE(block_if_update_required(rig.desk, std::nullopt));
  ASSERT_EQ(rig.cards.size(), 3U);
  EXPECT_EQ(rig.cards[0].second, (os::Point{700, 400}));
  EXPECT_EQ(rig.cards[1].second, (os::Point{-300, 20}));
  EXPECT_EQ(rig.cards[2].second, (os::Point{240, 160}));
  EXPECT_EQ(rig.cards[0].first.title, "Corvanth needs an update");
  EXPECT_EQ(rig.cards[0].first.button, "Update now");
  // One announcement and three stopped actions make four. Blocking an action adds its own line
  // each time, whereas the announcement is made once.
  EXPECT_EQ(rig.shell.activity().size(), 4U);  // the announcement and one line per stopped action
}

TEST(UpdateNow, OpensTheStoreOrTheDownloadPageOrStartsARunInItsMode) {
  Rig rig;
  // Neither of these sources may contact the update host: one page is opened for each and the
  // manifest count stays at zero.
  rig.set_source(UpdateSource::Store);
  update_now(rig.desk);
  rig.set_source(UpdateSource::DownloadPage);
  update_now(rig.desk);
  EXPECT_EQ(rig.pages, (std::vector<std::string>{"store", "download"}));
  EXPECT_EQ(rig.host.manifest_hits, 0);

  rig.set_source(UpdateSource::Updater);
  // The run is finished when this returns, because the rig runs threads in place, so the phase can
  // be read on the next lines.
  update_now(rig.desk);  // no manifest: a check failure, Regular
  EXPECT_EQ(rig.host.manifest_hits, 1);
  EXPECT_EQ(current_update_phase(*rig.desk).kind, PhaseKind::Failed);
  EXPECT_FALSE(rig.updates.used.load()) << "update_now does not count as use";
}

// --- runs ---

TEST(UpdateRun, AGoodUpdateIsKeptReadyAndInstalledByMode) {
  // A Startup run installs only if the program has not been used and no other window is visible;
  // either one is enough to leave the update at Ready. Regular does not install by itself even
  // when both allow it, and Required installs even when both speak against it.
  struct Case {
    RunMode mode;
    bool used, other_visible, installs;
  } cases[] = {
      {RunMode::Startup, false, false, true},  {RunMode::Startup, true, false, false},
      {RunMode::Startup, false, true, false},  {RunMode::Regular, false, false, false},
      {RunMode::Required, true, true, true},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.set_source(UpdateSource::Updater);
    rig.offer("1.0.8", "new program bytes");
    rig.updates.used = c.used;
    rig.other_visible = c.other_visible;
    if (c.installs) {
      // Restarted can escape only after the desk's restart was called, so the exception itself
      // shows that the install got that far.
      EXPECT_THROW(run_update(*rig.desk, c.mode), Restarted);
    } else {
      run_update(*rig.desk, c.mode);
    }
    SCOPED_TRACE(static_cast<int>(c.mode));
    EXPECT_EQ(rig.self_update.installs.size(), c.installs ? 1U : 0U);
    EXPECT_EQ(rig.restarts, c.installs ? 1 : 0);
    EXPECT_TRUE(rig.taken_lines().empty());
    // The whole sequence is compared, so a skipped, repeated or reordered phase fails. An
    // installing run passes through Ready first and adds one message at the end.
    std::vector<std::string> messages;
    for (const Json& status : rig.statuses()) messages.push_back(status["message"]);
    std::vector<std::string> expected = {"Checking for updates\u2026", "Downloading version 1.0.8\u2026",
                                         "Version 1.0.8 is ready. Restart Corvanth to finish updating."};
    if (c.installs) expected.push_back("Installing version 1.0.8. Corvanth will open again in a moment.");
    EXPECT_EQ(messages, expected);
    if (c.installs) {
      EXPECT_EQ(rig.self_update.installed_bytes, "new program bytes");
      // The fake records the file name and the install mode in one string. The name must be the
      // kept file's, since that is the one whose signature was checked.
      EXPECT_EQ(rig.self_update.installs[0], std::string(kKeptUpdate) + " passive");
    } else {
      // Kept on disk, with its record, for install_update or the next start.
      EXPECT_EQ(rig.self_update.names(), (std::vector<std::string>{std::string(kKeptUpdate), std::string(kKeptRecord)}));
      EXPECT_EQ(current_update_phase(*rig.desk), phase(PhaseKind::Ready, "1.0.8"));
    }
  }
}

TEST(UpdateRun, BusyPhasesEndARunAtOnceAndTwoRunsFromIdleMakeOneCheck) {
  for (PhaseKind busy : {PhaseKind::Checking, PhaseKind::Downloading, PhaseKind::Ready, PhaseKind::Installing,
                         PhaseKind::Note}) {
    Rig rig;
    rig.offer("1.0.8", "bytes");
    set_update_phase(*rig.desk, phase(busy, "x"));
    // Required is different for Ready: it installs the waiting update, as a later test shows.
    // These two modes leave the phase and the host alone.
    for (RunMode mode : {RunMode::Startup, RunMode::Regular}) run_update(*rig.desk, mode);
    EXPECT_EQ(rig.host.manifest_hits, 0);
    EXPECT_EQ(current_update_phase(*rig.desk).kind, busy);
  }

  // Two runs at the same moment: the host holds the first check until the second has come and gone.
  Rig rig;
  rig.offer("1.0.7", "");  // nothing newer
  // Must be set before the thread starts, or the first check could finish before the second run
  // begins and the two would not overlap.
  rig.host.hold = true;
  // This run leaves Idle and then waits inside the host. The loop below spins until the phase has
  // changed, so the second run is certain to start while the first is busy.
  auto first = std::thread([&] { run_update(*rig.desk, RunMode::Regular); });
  while (current_update_phase(*rig.desk).kind == PhaseKind::Idle) std::this_thread::yield();
  run_update(*rig.desk, RunMode::Regular);  // ends at once
  // Comes after the second run on purpose of the order: had that run reached the host, it would be
  // waiting for this very release and the test would hang instead of passing.
  rig.host.release();
  // The thread uses the rig by reference, so it must end before the counts are read and the rig is
  // destroyed.
  first.join();
  EXPECT_EQ(rig.host.manifest_hits, 1);
  EXPECT_EQ(current_update_phase(*rig.desk).kind, PhaseKind::UpToDate);
}

TEST(UpdateRun, NoContentFromTheHostIsNothingNewerAndAnyOtherAnswerWithoutAManifestFails) {
  const std::tuple<long, PhaseKind, std::size_t> cases[] = {
      {204, PhaseKind::UpToDate, 0},
      {404, PhaseKind::Failed, 1},
      {200, PhaseKind::Failed, 1},  // an empty manifest
  };
  for (const auto& [status, ended, lines] : cases) {
    Rig rig;
    // An empty string makes the host answer; leaving the manifest unset would test an unreachable
    // host instead. The body is the same in all three cases, so the status alone separates 204
    // from the failures.
    rig.host.manifest = "";
    rig.host.manifest_status = status;
    run_update(*rig.desk, RunMode::Regular);
    EXPECT_EQ(current_update_phase(*rig.desk).kind, ended) << status;
    EXPECT_EQ(rig.taken_lines().size(), lines) << status;
    EXPECT_EQ(rig.host.download_hits, 0);
  }
}

TEST(UpdateRun, RequiredWithAReadyUpdateInstallsWithoutAnotherCheck) {
  Rig rig;
  rig.set_source(UpdateSource::Updater);
  rig.offer("1.0.8", "bytes");
  // Regular stops at Ready with the update downloaded, checked and pending. The Required run then
  // picks up that pending update, so the manifest count stays at one.
  run_update(*rig.desk, RunMode::Regular);
  ASSERT_EQ(current_update_phase(*rig.desk).kind, PhaseKind::Ready);
  EXPECT_THROW(run_update(*rig.desk, RunMode::Required), Restarted);
  EXPECT_EQ(rig.host.manifest_hits, 1);
  EXPECT_EQ(rig.self_update.installs.size(), 1U);
}

TEST(UpdateRun, FailuresWriteOneLineAndOnlySignatureFaultsAreReported) {
  Rig rig;
  rig.set_source(UpdateSource::Updater);
  run_update(*rig.desk, RunMode::Regular);  // the host does not answer
  auto lines = rig.taken_lines();
  ASSERT_EQ(lines.size(), 1U);
  // The start of the line tells the stage: "check failed" until a manifest has been accepted,
  // "download failed" once fetching or verifying the update goes wrong.
  EXPECT_TRUE(lines[0].starts_with("CORVANTH_UPDATE check failed: ")) << lines[0];
  EXPECT_EQ(current_update_phase(*rig.desk).kind, PhaseKind::Failed);

  rig.offer("1.0.8", "bytes", "%%% not base64");
  run_update(*rig.desk, RunMode::Regular);  // Failed lets a run start
  lines = rig.taken_lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with("CORVANTH_UPDATE download failed: ")) << lines[0];
  EXPECT_TRUE(rig.reports.empty()) << "invalid Base64 is a plain failure";

  // The signature is well formed and made with the trusted key, but for other bytes. That is a
  // signature fault and is reported, unlike the broken Base64 above. The mode is Required, so a
  // requirement does not let a refused update through to an install.
  rig.offer("1.0.8", "bytes", rig.signer.signature("other bytes", "1.0.8"));
  run_update(*rig.desk, RunMode::Required);
  lines = rig.taken_lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with("CORVANTH_UPDATE download failed: ")) << lines[0];
  ASSERT_EQ(rig.reports.size(), 1U);
  EXPECT_TRUE(rig.reports[0].starts_with("update_signature: ")) << rig.reports[0];
  EXPECT_EQ(current_update_phase(*rig.desk).kind, PhaseKind::Failed);
  EXPECT_TRUE(rig.self_update.names().empty()) << "nothing of a refused download stays";
  EXPECT_TRUE(rig.self_update.installs.empty());
}

// An address that is not UTF-8 is refused with the manifest, before any
// download; a fault after the download leaves Failed, keeps nothing, and the
// next check runs as if nothing had happened.
TEST(UpdateRun, NoFaultOfOneRunWedgesTheNext) {
  Rig rig;
  rig.set_source(UpdateSource::Updater);
  rig.offer("1.0.8", "new program bytes");
  {
    std::lock_guard l(rig.host.lock_);
    // The match starts at the slash, so two places further is the closing quote. The bytes go in
    // before it and become the end of the address, which leaves the JSON structure whole: only the
    // encoding is wrong.
    const std::size_t at = rig.host.manifest->find("/u\"");
    rig.host.manifest->insert(at + 2, "\xff\xfe");
  }
  run_update(*rig.desk, RunMode::Regular);
  EXPECT_EQ(rig.taken_lines(), std::vector<std::string>{"CORVANTH_UPDATE check failed: the update manifest is not UTF-8 text"});
  EXPECT_EQ(rig.host.download_hits, 0);
  EXPECT_EQ(current_update_phase(*rig.desk).kind, PhaseKind::Failed);

  // Offering again writes a new manifest without the bad bytes. The phase is still Failed from the
  // run above, and that must not hold up this one.
  rig.offer("1.0.8", "new program bytes");
  // The record is written after the download, so this fault comes when a file already exists. The
  // count of one download below confirms the run got that far.
  rig.self_update.note_throws = true;
  run_update(*rig.desk, RunMode::Regular);
  EXPECT_EQ(rig.taken_lines(), std::vector<std::string>{"CORVANTH_UPDATE update failed: the note could not be written"});
  EXPECT_EQ(rig.host.download_hits, 1);
  EXPECT_EQ(current_update_phase(*rig.desk).kind, PhaseKind::Failed);
  EXPECT_EQ(rig.statuses().back()["message"], "Couldn't check for updates. Corvanth will try again later.");
  EXPECT_TRUE(rig.self_update.names().empty()) << "the downloaded file is gone";
  {
    // A pending update left behind here would point to a file that has been removed, and a later
    // install_update would try to use it.
    std::lock_guard l(rig.updates.pending_lock);
    EXPECT_FALSE(rig.updates.pending);
  }

  rig.self_update.note_throws = false;
  run_update(*rig.desk, RunMode::Regular);
  EXPECT_TRUE(rig.taken_lines().empty());
  EXPECT_EQ(current_update_phase(*rig.desk), phase(PhaseKind::Ready, "1.0.8"));
  EXPECT_EQ(rig.self_update.names(), (std::vector<std::string>{std::string(kKeptUpdate), std::string(kKeptRecord)}));
}

TEST(InstallUpdate, NothingPendingDoesNothingAndAFailedInstallIsToldOnceAndNotKept) {
  Rig rig;
  rig.set_source(UpdateSource::Updater);
  install_update(*rig.desk);
  EXPECT_TRUE(rig.statuses().empty());

  rig.offer("1.0.8", "bytes");
  run_update(*rig.desk, RunMode::Regular);
  // The update has passed its checks and is Ready by now, so the failure comes from the install
  // step alone.
  rig.self_update.install_error = "the disk is full";
  // Counting from here separates the install's events from those of the run: first Installing,
  // busy and not ready, then Failed, from which a check is possible again.
  const std::size_t before = rig.statuses().size();
  install_update(*rig.desk);
  // A failed install gives up the pending update. This second call therefore adds no status, no
  // log line and no report, and the exact counts below would show it if it did.
  install_update(*rig.desk);  // the second finds nothing pending
  EXPECT_EQ(rig.taken_lines(), std::vector<std::string>{"CORVANTH_UPDATE install failed: the disk is full"});
  EXPECT_EQ(rig.reports, std::vector<std::string>{"update_install: the disk is full"});
  const auto statuses = rig.statuses();
  ASSERT_EQ(statuses.size(), before + 2);
  EXPECT_EQ(statuses[before]["busy"], true);
  EXPECT_EQ(statuses[before]["ready"], false);
  EXPECT_EQ(statuses.back()["ready"], false);
  EXPECT_EQ(statuses.back()["canCheck"], true);
  EXPECT_EQ(current_update_phase(*rig.desk).kind, PhaseKind::Failed);
  EXPECT_TRUE(rig.self_update.names().empty());
  EXPECT_EQ(rig.restarts, 0);
}

TEST(InstallUpdate, AKeptUpdateIsCheckedAgainAtTheNextStartAndAnAlteredOneNeverRuns) {
  for (bool altered : {false, true}) {
    // The folder is shared, so it outlives the first rig as a disk outlives a process. The pending
    // update in memory does not, and the next rig has to work from the files alone.
    std::shared_ptr<FakeSelfUpdate::Folder> kept;
    std::string key;
    {
      Rig first;
      first.set_source(UpdateSource::Updater);
      first.offer("1.0.8", "verified bytes");
      run_update(*first.desk, RunMode::Regular);
      kept = first.self_update.folder;
      // Every rig makes its own random key. Without carrying this one over, the next start would
      // refuse even the unaltered file, and the two cases would look alike.
      key = first.desk->settings.public_key;
      // The bytes change but the kept record does not, so the second start has a valid record for
      // a file that no longer matches it.
      if (altered) kept->files[std::string(kKeptUpdate)] = "swapped bytes";
    }
    Rig next;  // a new start with the same folder and key
    next.self_update.folder = kept;
    next.desk->settings.public_key = key;
    next.set_source(UpdateSource::Updater);
    if (altered) {
      // Returning normally is part of the check: a restart would throw Restarted and fail the test
      // here.
      finish_kept_update(*next.desk);
    } else {
      EXPECT_THROW(finish_kept_update(*next.desk), Restarted);
    }
    SCOPED_TRACE(altered);
    EXPECT_EQ(next.self_update.installs.size(), altered ? 0U : 1U);
    EXPECT_EQ(next.restarts, altered ? 0 : 1);
    if (altered) {
      EXPECT_TRUE(next.self_update.names().empty()) << "what no longer passes is removed";
    } else {
      EXPECT_EQ(next.self_update.installed_bytes, "verified bytes");
    }
  }
}

// --- the tamper corpus ---

TEST(UpdateSignatures, EveryTamperedUpdateIsRefusedWithItsKind) {
  // 16 characters and 4096 more, so index 100 used below lies well inside the update: the 'p'
  // there becomes 'q'.
  const std::string bytes = "the new program " + std::string(4096, 'p');
  TestSigner signer, stranger;
  // Default options: prehashed, with a trusted comment that names 1.0.8. Most of the altered texts
  // below start from this file, so a single change separates them from an accepted one.
  const std::string good_file = signer.signature_file(bytes, {});
  auto flip = [](std::string text, std::size_t at) {
    text[at] = static_cast<char>(text[at] ^ 0x01);
    return text;
  };
  // Line n of a signature file (0 to 3), and the file with that line replaced.
  auto line_of = [](const std::string& file, int n) {
    std::size_t start = 0;
    // Each step moves past one newline, so n = 0 stays at the start of the file. The end is found
    // by the next newline, which works for the last line too because signature_file ends it with
    // one.
    for (int i = 0; i < n; ++i) start = file.find('\n', start) + 1;
    return std::make_pair(start, file.find('\n', start));
  };
  auto flip_in_line = [&](int n, std::size_t at) {
    auto [start, end] = line_of(good_file, n);
    std::string line = good_file.substr(start, end - start);
    std::string text = good_file;
    // The label "trusted comment: " takes 17 characters, so position 20 is the 'e' of "timestamp",
    // which turns into 'd'. The line still reads as a trusted comment, and just its signature no
    // longer fits.
    if (n == 2) return flip(text, start + at);  // the comment is text, not Base64
    auto raw = base64_decode(line);
    (*raw)[at] ^= 0x01;
    return text.replace(start, end - start, base64_encode(raw->data(), raw->size()));
  };
  TestSigner::Options legacy;
  legacy.algorithm = "Ed";
  TestSigner::Options wrong_algorithm;
  // The signer treats unknown letters like "Ed" and signs the bytes directly. Both signatures are
  // therefore correct, and the letters are the one thing wrong with this text.
  wrong_algorithm.algorithm = "EX";

  struct Case {
    std::string name;
    // The offered version goes into the manifest, while the signed one is in the trusted comment.
    // The two must agree: a correct signature naming 1.0.7 is refused under an offer of 1.0.8, and
    // one naming 1.0.8 under an offer of 1.0.9.
    std::string offered_version, update, signature;
    std::optional<SignatureFault> fault;  // nothing: accepted
  } cases[] = {
      {"good, prehashed", "1.0.8", bytes, base64_encode(good_file), std::nullopt},
      {"good, legacy", "1.0.8", bytes, base64_encode(signer.signature_file(bytes, [] {
          TestSigner::Options o;
          o.algorithm = "Ed";
          // A trusted comment with nothing but the version is enough; the timestamp and file
          // fields are not needed for an update to be accepted.
          o.trusted_comment = "version:1.0.8";
          return o;
        }())), std::nullopt},
      {"a flipped byte in the update", "1.0.8", flip(bytes, 100), base64_encode(good_file), SignatureFault::Minisign},
      {"a flipped byte in the signature", "1.0.8", bytes, base64_encode(flip_in_line(1, 20)), SignatureFault::Minisign},
      {"a flipped byte in the trusted comment", "1.0.8", bytes, base64_encode(flip_in_line(2, 20)), SignatureFault::Minisign},
      {"a flipped byte in the global signature", "1.0.8", bytes, base64_encode(flip_in_line(3, 5)), SignatureFault::Minisign},
      {"another key", "1.0.8", bytes, stranger.signature(bytes, "1.0.8"), SignatureFault::Minisign},
      {"wrong algorithm bytes", "1.0.8", bytes, signer.signature(bytes, wrong_algorithm), SignatureFault::Minisign},
      {"not UTF-8 after Base64", "1.0.8", bytes, base64_encode(std::string("untrusted comment: \xff\xfe\n")), SignatureFault::NotUtf8},
      {"invalid Base64", "1.0.8", bytes, "not*base64", SignatureFault::Plain},
      {"truncated", "1.0.8", bytes, base64_encode(good_file.substr(0, good_file.size() / 2)), SignatureFault::Minisign},
      {"empty", "1.0.8", bytes, "", SignatureFault::Minisign},
      {"an empty update", "1.0.8", "", base64_encode(good_file), SignatureFault::Minisign},
      {"a downgrade", "1.0.6", bytes, signer.signature(bytes, "1.0.6"), std::nullopt},  // not offered at all
      {"a same-version re-sign", "1.0.8", bytes, signer.signature(bytes, "1.0.7"), SignatureFault::Minisign},
      {"a manifest version unlike the signed one", "1.0.9", bytes, signer.signature(bytes, "1.0.8"), SignatureFault::Minisign},
      {"a legacy signature under a prehashed name", "1.0.8", bytes,
       [&] {
         // The text is signed directly, then its second letter is changed from 'd' to 'D', which
         // claims a signature over the hash. The signature over the trusted comment still holds,
         // since it does not cover the letters, so the check of the update itself has to refuse
         // it.
         std::string file = signer.signature_file(bytes, legacy);
         auto [start, end] = line_of(file, 1);
         auto raw = base64_decode(file.substr(start, end - start));
         (*raw)[1] = 'D';
         return base64_encode(file.replace(start, end - start, base64_encode(raw->data(), raw->size())));
       }(),
       SignatureFault::Minisign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The rig would trust its own signer by default. It has to trust the corpus's signer instead,
    // or the good cases would be refused and the bad ones would fail for the wrong reason.
    rig.desk->settings.public_key = signer.configured_key();
    rig.set_source(UpdateSource::Updater);
    // A given signature is used as it stands even when it is empty; an empty string is still a
    // value, so offer() does not sign the bytes itself.
    rig.offer(c.offered_version, c.update, c.signature);
    run_update(*rig.desk, RunMode::Regular);
    const PhaseKind ended = current_update_phase(*rig.desk).kind;
    // This case has no fault either, but it ends sooner: 1.0.6 is below the running 1.0.7, so
    // nothing is downloaded or verified. It is picked out by its name, so renaming the row means
    // changing this line too.
    if (c.name == "a downgrade") {
      EXPECT_EQ(ended, PhaseKind::UpToDate);
      EXPECT_EQ(rig.host.download_hits, 0);
      continue;
    }
    if (!c.fault) {
      EXPECT_EQ(ended, PhaseKind::Ready);
      continue;
    }
    EXPECT_EQ(ended, PhaseKind::Failed);
    EXPECT_TRUE(rig.self_update.names().empty());
    // Signature faults give one report each, and text that is not Base64 gives none. In both cases
    // the phase is Failed and no file is left.
    EXPECT_EQ(rig.reports.size(), *c.fault == SignatureFault::Plain ? 0U : 1U);
  }
}

TEST(UpdateSignatures, ADownloadPastTheCapIsRefusedWithoutBeingKept) {
  Rig rig;
  rig.set_source(UpdateSource::Updater);
  rig.self_update.folder->count_only = true;  // 600 MiB are counted, not held
  rig.offer("1.0.8", std::string(1024 * 1024, 'x'));
  // 600 pieces of 1 MiB go past the 512 MiB limit by 88. The signature is never the reason here:
  // the size is refused as a plain failure, without a report.
  rig.host.download_repeat = 600;
  run_update(*rig.desk, RunMode::Regular);
  const auto lines = rig.taken_lines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("larger than 512 MiB"), std::string::npos) << lines[0];
  EXPECT_TRUE(rig.reports.empty());
  EXPECT_TRUE(rig.self_update.names().empty());
  EXPECT_EQ(current_update_phase(*rig.desk).kind, PhaseKind::Failed);
}

TEST(UpdateSignatures, TheMinisignToolAndOurVerifierAcceptEachOthersSignatures) {
  testing_support::ScratchFolder folder;
  const auto at = [&](const char* name) { return (folder.path() / name).string(); };
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the tool opens it. Binary mode keeps the newlines as they are on every platform.
  const auto write = [](const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // Larger than a usual read buffer, so the verifier is likely to need several reads and has to
  // hash them as one message.
  const std::string bytes(300000, 'u');
  write(at("update"), bytes);

  // Ours, checked by the tool.
  TestSigner signer;
  write(at("ours.pub"), signer.public_key_file());
  write(at("update.minisig"), signer.signature_file(bytes, {}));
  // Needs the minisign tool on the path. It looks for the signature beside the update, under the
  // same name with .minisig added, which is why the file above has that name.
  EXPECT_EQ(std::system(("minisign -Vq -m " + at("update") + " -p " + at("ours.pub")).c_str()), 0);

  // The tool's own key and signature (prehashed, its default), checked by ours.
  ASSERT_EQ(std::system(("minisign -G -W -f -p " + at("tool.pub") + " -s " + at("tool.key") + " </dev/null >/dev/null").c_str()), 0);
  // Writes over update.minisig, so our own signature must have been checked before this. The -t
  // text becomes the trusted comment that the last check reads.
  ASSERT_EQ(std::system(("minisign -S -s " + at("tool.key") + " -m " + at("update") + " -t version:1.0.8 </dev/null >/dev/null").c_str()), 0);
  // The readers expect the Base64 of a whole file, as the settings and the manifest carry it, so
  // the tool's files are encoded once more here.
  auto key = read_public_key(base64_encode(read(at("tool.pub"))));
  auto signature = read_signature(base64_encode(read(at("update.minisig"))));
  ASSERT_TRUE(std::holds_alternative<MinisignKey>(key));
  ASSERT_TRUE(std::holds_alternative<MinisignSignature>(signature));
  std::size_t offset = 0;
  EXPECT_EQ(verify_minisign(os::system_signatures(), std::get<MinisignKey>(key), std::get<MinisignSignature>(signature),
                            [&](char* buffer, std::size_t size) {
                              // Hands out what is left, up to the buffer's size, and then 0, which
                              // marks the end. The offset lives outside the callback, so
                              // successive reads continue where the last one stopped.
                              const std::size_t count = std::min(size, bytes.size() - offset);
                              bytes.copy(buffer, count, offset);
                              offset += count;
                              return std::optional<std::size_t>(count);
                            }),
            std::nullopt);
  EXPECT_EQ(trusted_field(std::get<MinisignSignature>(signature).trusted_comment, "version"), "1.0.8");
}

// --- the update thread ---

struct StopLoop {};

TEST(UpdateThread, TheScheduleAndTheModesFollowTheRequirement) {
  Rig rig;
  rig.offer("1.0.7", "");  // nothing newer: every run ends UpToDate
  // Each pass's requirements answer; the loop is stopped in the last wait.
  std::vector<std::optional<std::string>> answers = {std::nullopt, R"({"minimumVersion":"1.0.8"})",
                                                     R"({"minimumVersion":"1.0.8"})", R"({"minimumVersion":"1.0.0"})",
                                                     std::nullopt};
  std::vector<std::chrono::milliseconds> waits;
  std::vector<int> manifest_hits;
  rig.desk->fetch_requirements = [&]() -> std::optional<strict_json::Value> {
    // The number of entries so far is the number of the pass. The manifest count is noted before
    // the pass has run the updater, so the first entry is 0.
    const std::size_t pass = manifest_hits.size();
    manifest_hits.push_back(rig.host.manifest_hits);
    if (!answers[pass]) return std::nullopt;
    return strict_json::parse(*answers[pass]);
  };
  {
    std::lock_guard lock(rig.updates.source_lock);
    rig.updates.source = UpdateSource::Updater;
  }
  // Notes each wait and returns at once, so hours of schedule take no time. The loop has no end of
  // its own here, and throwing from a chosen wait is how the test leaves it.
  class CountingClock final : public os::Clock {
   public:
    explicit CountingClock(std::vector<std::chrono::milliseconds>& waits, std::size_t stop_after)
        : waits_(waits), stop_after_(stop_after) {}
    time_point now() override { return {}; }
    void sleep_for(std::chrono::milliseconds d) override {
      waits_.push_back(d);
      // The seventh wait follows the fifth pass. Stopping there also matters for the answers: a
      // sixth pass would read past the end of the list.
      if (waits_.size() == stop_after_) throw StopLoop{};
    }
    std::vector<std::chrono::milliseconds>& waits_;
    std::size_t stop_after_;
  } clock(waits, 7);
  UpdateDesk desk = *rig.desk;
  // The same desk with another clock. The callbacks are set one by one because this desk starts
  // without them; those left out are not needed by the loop.
  UpdateDesk looping{desk.updates, desk.shell, desk.version, desk.settings, desk.http, desk.signatures,
                     desk.self_update, clock};
  looping.fetch_requirements = desk.fetch_requirements;
  looping.open_settings = desk.open_settings;
  looping.other_window_visible = [] { return false; };
  looping.report = desk.report;
  looping.restart = desk.restart;
  looping.log = desk.log;
  looping.open_page = desk.open_page;
  // The passes in order: no answer, then 6 hours; 1.0.8 is new, so 5 seconds and then 30 minutes;
  // 1.0.8 again, just 30 minutes; 1.0.0 is below 1.0.7 and clears it, so 6 hours; no answer keeps
  // it clear, 6 hours again. With the first 10 seconds that makes seven waits.
  EXPECT_THROW(update_loop(looping, true), StopLoop);
  using std::chrono::seconds;
  // 10 s first; a new requirement waits 5 s inside its check; 30 minutes while
  // required, 6 hours otherwise.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{seconds(10), seconds(21600), seconds(5), seconds(1800),
                                                           seconds(1800), seconds(21600), seconds(21600)}));
  // Each pass ran the updater once (UpToDate blocks nothing).
  EXPECT_EQ(manifest_hits, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(UpdateThread, TheSourceDecidesThePhaseAndWhetherTheUpdaterRuns) {
  // The checks have an order. No endpoints means the Store even where the program could update
  // itself, and so does a packaged install. A read-only place leads to the download page even with
  // a good key. The updater needs an endpoint, a usable key and a place it can write to.
  struct Case {
    std::vector<std::string> endpoints;
    std::string key;
    os::UpdatePlace place;
    UpdateSource source;
    UpdatePhase first;
  } cases[] = {
      {{}, "key", os::UpdatePlace::Updatable, UpdateSource::Store, phase(PhaseKind::Note, std::string(kStoreNote))},
      {{"https://x/latest.json"}, "key", os::UpdatePlace::Packaged, UpdateSource::Store,
       phase(PhaseKind::Note, std::string(kStoreNote))},
      {{"https://x/latest.json"}, "key", os::UpdatePlace::ReadOnly, UpdateSource::DownloadPage,
       phase(PhaseKind::Note, std::string(kDownloadPageNote))},
      {{"https://x/latest.json"}, "", os::UpdatePlace::Updatable, UpdateSource::DownloadPage,
       phase(PhaseKind::Note, std::string(kDownloadPageNote))},
      {{"https://x/latest.json"}, "bm90IGEga2V5", os::UpdatePlace::Updatable, UpdateSource::DownloadPage,
       phase(PhaseKind::Note, std::string(kDownloadPageNote))},
      {{"https://x/latest.json"}, "key", os::UpdatePlace::Updatable, UpdateSource::Updater, phase(PhaseKind::Idle)},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.desk->settings.endpoints = c.endpoints;
    // The word "key" in the table is a marker that keeps the rig's own valid key; any other text
    // replaces it.
    if (c.key != "key") rig.desk->settings.public_key = c.key;
    rig.self_update.place_ = c.place;
    bool started = false;
    // The body is dropped instead of run, so the phase checked below is the one start_updates set
    // itself, not the result of a first pass.
    rig.desk->start_thread = [&](std::function<void()>) { started = true; };
    start_updates(rig.desk, TrayItem{});
    EXPECT_EQ(update_source(*rig.desk), c.source);
    EXPECT_EQ(current_update_phase(*rig.desk), c.first);
    EXPECT_TRUE(started);
    // Every source keeps checking the minimum version; only the updater runs.
    run_update(*rig.desk, RunMode::Regular);
    // The other sources rest in Note, and that phase ends a run before it contacts the host.
    EXPECT_EQ(rig.host.manifest_hits, c.source == UpdateSource::Updater ? 1 : 0);
  }
}

// --- the commands and the tray item ---

TEST(UpdateCommands, TheTrayItemShowsAboutThenInstallsAReadyUpdateOrChecks) {
  Rig rig;
  rig.set_source(UpdateSource::Updater);
  rig.offer("1.0.8", "bytes");
  // Both effects are visible at once: the settings window is opened and the run has reached Ready.
  // It does not go on to install, although the user asked for the check.
  tray_check_for_updates(rig.desk);  // a check in the background (in place here)
  EXPECT_EQ(rig.settings_opened, 1);
  EXPECT_EQ(current_update_phase(*rig.desk).kind, PhaseKind::Ready);
  bool about = false;
  // The event that selects the section is separate from opening the window, so it is looked for
  // among everything the shell was sent.
  for (const Sent& sent : rig.shell.sent())
    if (sent.event == "settings:section" && sent.payload == "about") about = true;
  EXPECT_TRUE(about);
  EXPECT_TRUE(rig.self_update.installs.empty());
  // The same menu item now means "restart to update". The manifest count of one below shows that
  // the second click used the pending update and did not check again.
  EXPECT_THROW(tray_check_for_updates(rig.desk), Restarted);  // Ready: installed, no new check
  EXPECT_EQ(rig.host.manifest_hits, 1);
  EXPECT_EQ(rig.self_update.installs.size(), 1U);
}

}  // namespace
}  // namespace corvanth
