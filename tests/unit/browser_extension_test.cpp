// Where the browser extension is on (the profile files and their fold, the
// check's rate limits and its event, the settings line) and whether it can
// work on the focused page (addresses, private windows, the walk up).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "browser_extension/check.h"
#include "browser_extension/page_verdict.h"
#include "browser_extension/presence.h"
#include "browser_extension/readers.h"
#include "fakes/fake_accessibility.h"
#include "fakes/fake_clock.h"
#include "fakes/window_list_fake.h"
#include "settings_scratch_folder.h"

namespace corvanth::browser_extension {
namespace {

using os::fake::FakePageNode;
using testing_support::ScratchFolder;

const std::string kId(kExtensionIds[0]);
const std::string kEdgeStoreId(kExtensionIds[1]);

std::string prefs(const std::string& records) { return R"({"extensions":{"settings":{)" + records + "}}}"; }
std::string ours(const std::string& record) { return "\"" + kId + "\":" + record; }

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PageKind, EachAddress) {
  const std::vector<std::pair<std::string, YesNo>> cases = {
      {"https://example.com/article", YesNo::Yes},
      {"  HTTPS://Example.com/A  ", YesNo::Yes},
      {"https://chromewebstore.google.com/detail/x", YesNo::No},
      {"https://CHROMEWEBSTORE.google.com", YesNo::No},
      {"https://chrome.google.com/webstore/category", YesNo::No},
      {"https://chrome.google.com/other", YesNo::Yes},
      {"https://microsoftedge.microsoft.com/addons/detail/y", YesNo::No},
      {"https://microsoftedge.microsoft.com/other", YesNo::Yes},
      {"https://user:pass@chromewebstore.google.com:443/x", YesNo::No},
      {"https://chromewebstore.google.com.evil.example/", YesNo::Yes},
      {"https://a@b@microsoftedge.microsoft.com/addons", YesNo::No},
      {"http:relative/path", YesNo::Yes},
      {"file:///home/me/page.html", YesNo::No},
      {"chrome://settings", YesNo::No},
      {"edge://extensions", YesNo::No},
      {"chrome-extension://abc/page.html", YesNo::No},
      {"about:blank", YesNo::Yes},
      {"data:text/html,hi", YesNo::Yes},
      {"blob:https://x/1", YesNo::Yes},
      {"localhost:8080/x", YesNo::No},
      {"no colon here", YesNo::Unknown},
      {":empty-scheme", YesNo::Unknown},
      {"bad scheme:x", YesNo::Unknown},
      {"", YesNo::Unknown},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(page_kind(address), expected) << address;
}

TEST(PrivateByRootName, TitleAndRootView) {
  using Root = std::optional<std::string>;
  const std::vector<std::tuple<std::string, Root, YesNo>> cases = {
      {"News - Chromium", Root("News - Chromium (Incognito)"), YesNo::Yes},
      {"News", Root("News (Private)"), YesNo::Yes},
      {"News", Root("News ()"), YesNo::No},
      {"Page – InPrivate", Root("Page"), YesNo::Yes},
      {"News", Root("News"), YesNo::No},
      {"News", Root("   "), YesNo::Unknown},
      {"News", std::nullopt, YesNo::Unknown},
      {"News", Root("Other window - incognito"), YesNo::Yes},
      {"News", Root("Other window"), YesNo::No},
  };
  for (const auto& [title, root, expected] : cases) EXPECT_EQ(private_by_root_name(title, root), expected) << title;
}

TEST(BrowserFamily, ByProgramName) {
  EXPECT_EQ(browser_family("chrome"), BrowserFamily::Chrome);
  EXPECT_EQ(browser_family("Chrome"), BrowserFamily::Chrome);
  EXPECT_EQ(browser_family("MSEDGE"), BrowserFamily::Edge);
  EXPECT_EQ(browser_family("brave"), BrowserFamily::Brave);
  EXPECT_EQ(browser_family("chrome.exe"), std::nullopt);
  EXPECT_EQ(browser_family("firefox"), std::nullopt);
  EXPECT_EQ(browser_family(""), std::nullopt);
#ifndef _WIN32
  EXPECT_EQ(browser_family("chromium"), BrowserFamily::Chrome);
#endif
}

class Probe : public ::testing::Test {
 protected:
  os::fake::FakeClock clock;
  os::fake::FakeAccessibilityTree tree{clock};
  PageVerdict probe(bool want_private, const std::string& title = "News") {
    return probe_focused_page(tree, title, want_private, clock.now() + std::chrono::seconds(1));
  }
};

TEST_F(Probe, WalksUpToTheDocumentAndTheRootView) {
  FakePageNode text, document, frame;
  document.document = true;
  document.address = "https://example.com/";
  frame.root_view = true;
  frame.name = "News (Incognito)";
  tree.page_walk = std::vector<FakePageNode>{text, text, document, text, frame, text};
  const PageVerdict quick = probe(false);
  EXPECT_EQ(quick.works, YesNo::Yes);
  EXPECT_EQ(quick.is_private, YesNo::Unknown);
  EXPECT_EQ(tree.page_elements_made, 3u) << "stops at the document when privacy is not asked";
  tree.page_elements_made = 0;
  const PageVerdict full = probe(true);
  EXPECT_EQ(full.works, YesNo::Yes);
  EXPECT_EQ(full.is_private, YesNo::Yes);
  EXPECT_EQ(tree.page_elements_made, 5u);
}

TEST_F(Probe, AnUnknownDocumentLetsTheWalkGoOnAndEightyElementsAtMost) {
  FakePageNode text, blank, store;
  blank.document = true;
  blank.address = "   ";
  store.document = true;
  store.address = "https://chromewebstore.google.com/x";
  tree.page_walk = std::vector<FakePageNode>{blank, text, store};
  EXPECT_EQ(probe(false).works, YesNo::No);

  std::vector<FakePageNode> deep(80, text);
  deep.push_back(store);
  tree.page_walk = deep;
  tree.page_elements_made = 0;
  EXPECT_EQ(probe(false).works, YesNo::Unknown);
  EXPECT_EQ(tree.page_elements_made, 80u);
  deep.erase(deep.begin());
  tree.page_walk = deep;
  EXPECT_EQ(probe(false).works, YesNo::No) << "the 80th element is still examined";
}

TEST_F(Probe, WithoutATreeNothingIsKnownWithoutAFocusTheTitleSpeaks) {
  tree.page_walk.reset();
  PageVerdict none = probe(true, "Page - InPrivate");
  EXPECT_EQ(none.works, YesNo::Unknown);
  EXPECT_EQ(none.is_private, YesNo::Unknown);
  tree.page_walk = std::vector<FakePageNode>{};
  PageVerdict unfocused = probe(true, "Page - InPrivate");
  EXPECT_EQ(unfocused.works, YesNo::Unknown);
  EXPECT_EQ(unfocused.is_private, YesNo::Yes);
  EXPECT_EQ(probe(true, "Page").is_private, YesNo::Unknown);
}

TEST_F(Probe, OnlyForABrowserWhereTheExtensionIsOn) {
  FakePageNode document;
  document.document = true;
  document.address = "https://example.com";
  tree.page_walk = std::vector<FakePageNode>{document};
  ExtensionStatus status;
  status.flags = {false, false, true, true, false, false};  // Edge, private allowed
  int titles = 0;
  auto title = [&] {
    ++titles;
    return std::string("News");
  };
  const auto deadline = clock.now() + std::chrono::seconds(1);
  EXPECT_EQ(extension_handles_page(status, "chrome", title, tree, deadline).works, YesNo::Unknown);
  EXPECT_EQ(extension_handles_page(status, "firefox", title, tree, deadline).works, YesNo::Unknown);
  EXPECT_EQ(tree.calls.size(), 0u) << "no probe for a browser without the extension";
  const PageVerdict edge = extension_handles_page(status, "msedge", title, tree, deadline);
  EXPECT_EQ(edge.works, YesNo::Yes);
  EXPECT_EQ(edge.is_private, YesNo::Unknown);
  EXPECT_EQ(titles, 0) << "privacy is not asked where the extension may run in private windows";
  status.flags[3] = false;
  EXPECT_EQ(extension_handles_page(status, "msedge", title, tree, deadline).is_private, YesNo::Unknown);
  EXPECT_EQ(titles, 1);
}

TEST(ProfileFiles, RecordStatesAndTheirFold) {
  const std::vector<std::pair<std::string, ExtensionState>> cases = {
      {prefs(ours(R"({"disable_reasons":[],"state":1})")), ExtensionState::Enabled},
      {prefs(ours(R"({"disable_reasons":[1]})")), ExtensionState::Disabled},
      {prefs(ours(R"({"disable_reasons":[0]})")), ExtensionState::Disabled},
      {prefs(ours(R"({"disable_reasons":["x",1.5,true]})")), ExtensionState::Enabled},
      {prefs(ours(R"({"disable_reasons":0})")), ExtensionState::Enabled},
      {prefs(ours(R"({"disable_reasons":0.0})")), ExtensionState::Disabled},
      {prefs(ours(R"({"disable_reasons":99999999999999999999})")), ExtensionState::Disabled},
      {prefs(ours(R"({"disable_reasons":"1"})")), ExtensionState::Enabled},
      {prefs(ours(R"({"state":0})")), ExtensionState::Disabled},
      {prefs(ours(R"({"state":3})")), ExtensionState::NoRecord},
      {prefs(ours(R"({"state":-1,"incognito":true})")), ExtensionState::EnabledInPrivate},
      {prefs(ours(R"({"state":1.0,"incognito":"true"})")), ExtensionState::Enabled},
      {prefs(ours(R"({"state":null,"incognito":null})")), ExtensionState::Enabled},
      {prefs(ours(R"([null, 1, true])")), ExtensionState::EnabledInPrivate},
      {prefs(R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa":{"state":0})"), ExtensionState::NoRecord},
      {prefs(ours(R"({"incognito":true})") + "," + ours(R"({"state":1})")), ExtensionState::Enabled},
      {prefs(ours(R"({"state":1})") + ",\"" + kEdgeStoreId + R"(":{"state":0})"), ExtensionState::Disabled},
      {prefs(ours(R"({"state":3})") + "," + ours(R"({"incognito":true})")), ExtensionState::EnabledInPrivate},
      {R"({"extensions":null})", ExtensionState::NoRecord},
      {R"({"other":{"settings":5}})", ExtensionState::NoRecord},
      {"{}", ExtensionState::NoRecord},
      // Unreadable: malformed, trailing text, a record's key twice, the wrong kind.
      {prefs(ours(R"({"state":1)")), ExtensionState::Unreadable},
      {prefs(ours(R"({"state":1})")) + " x", ExtensionState::Unreadable},
      {prefs(ours(R"({"state":1,"state":1})")), ExtensionState::Unreadable},
      {R"({"extensions":{"settings":{}},"extensions":{}})", ExtensionState::Unreadable},
      {R"({"extensions":{"settings":5}})", ExtensionState::Unreadable},
      {R"({"extensions":{"settings":[]}})", ExtensionState::Unreadable},
      {R"({"extensions":"x"})", ExtensionState::Unreadable},
      {prefs(ours("null")), ExtensionState::Unreadable},
      {prefs(ours("[1,2,3,4]")), ExtensionState::Unreadable},
      {"null", ExtensionState::Unreadable},
      {R"({"a":"\ud800"})", ExtensionState::Unreadable},
      {"{\"a\":\"tab\there\"}", ExtensionState::Unreadable},
      {R"({"a":[1,2,],"extensions":{}})", ExtensionState::Unreadable},
      {R"({"deep":)" + std::string(200, '[') + std::string(200, ']') + "}", ExtensionState::Unreadable},
      {R"({"deep":)" + std::string(100, '[') + std::string(100, ']') + "}", ExtensionState::NoRecord},
      // Other entries and keys twice outside the records are skipped unread.
      {R"({"x":{"y":1,"y":2},"extensions":{"settings":{"b":{"state":{"deep":[{}]}}}}})", ExtensionState::NoRecord},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(prefs_extension_state(text), expected) << text;
}

TEST(ProfileFiles, ProfileNamesFromLocalState) {
  const auto names = profile_names(
      R"({"profile":{"info_cache":{"Profile 2":{},"Default":{"name":"x"},"..":{},"a/b":{},"C:":{},"":{},".":{},"back\\slash":{},"nul\u0000":{},"Default":1}}})");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"Default", "Profile 2"}));
  EXPECT_EQ(profile_names(R"({"profile":{"info_cache":{}}})"), std::vector<std::string>{});
  EXPECT_EQ(profile_names(R"({"profile":null})"), std::nullopt);
  EXPECT_EQ(profile_names(R"({"profile":{}})"), std::nullopt);
  EXPECT_EQ(profile_names(R"({"profile":{"info_cache":[]}})"), std::nullopt);
  EXPECT_EQ(profile_names(R"({"profile":{"info_cache":{}},"profile":{}})"), std::nullopt);
}

TEST(ProfileFiles, TheFoldOverATreeOfProfiles) {
  ScratchFolder root;
  const auto channel = [&](const std::string& folder) { return root.path() / folder; };
  auto local_state = [&](const std::string& folder, const std::vector<std::string>& profiles) {
    std::string cache;
    for (const auto& name : profiles) cache += (cache.empty() ? "" : ",") + ("\"" + name + "\":{}");
    write(channel(folder) / "Local State", R"({"profile":{"info_cache":{)" + cache + "}}}");
  };
  // Chrome: disabled in Secure Preferences of one profile, enabled in its
  // Preferences: disabled there; another channel enables it for private windows in one file only.
  local_state("google-chrome", {"Default"});
  write(channel("google-chrome") / "Default" / "Secure Preferences", prefs(ours(R"({"state":0})")));
  write(channel("google-chrome") / "Default" / "Preferences", prefs(ours(R"({"state":1})")));
  local_state("chromium", {"Default"});
  write(channel("chromium") / "Default" / "Secure Preferences", prefs(ours(R"({"incognito":true})")));
  write(channel("chromium") / "Default" / "Preferences", prefs(ours(R"({"incognito":false})")));
  // Edge: Preferences missing, enabled in Secure Preferences, private allowed.
  local_state("microsoft-edge-beta", {"Profile 1"});
  write(channel("microsoft-edge-beta") / "Profile 1" / "Secure Preferences", prefs(ours(R"({"incognito":true})")));
  // Brave: a profile outside the channel folder is never read.
  local_state("BraveSoftware/Brave-Browser", {"..", "Default"});
  write(channel("BraveSoftware") / "Secure Preferences", prefs(ours("{}")));

  const std::vector<BrowserChannels> table = {
      {BrowserFamily::Chrome, {"google-chrome", "chromium"}},
      {BrowserFamily::Edge, {"microsoft-edge", "microsoft-edge-beta"}},
      {BrowserFamily::Brave, {"BraveSoftware/Brave-Browser"}},
  };
  const ExtensionStatus status = extension_status_under(root.path(), table);
  EXPECT_EQ(status.flags, (std::array<bool, 6>{true, false, true, true, false, false}));
  EXPECT_EQ(extension_status_under(std::nullopt, table).flags, (std::array<bool, 6>{}));
}

TEST(ProfileFiles, The32MiBCap) {
  ScratchFolder root;
  const std::string body = prefs(ours(R"({"state":1})"));
  for (const auto& [size, expected] : {std::pair{kMaxProfileFile, ExtensionState::Enabled},
                                       std::pair{kMaxProfileFile + 1, ExtensionState::Unreadable}}) {
    std::string text = body + std::string(size - body.size(), ' ');
    write(root.path() / "p" / "Preferences", text);
    EXPECT_EQ(file_extension_state(root.path() / "p", "Preferences"), expected) << size;
  }
  write(root.path() / "p" / "Preferences", body + "\xff");
  EXPECT_EQ(file_extension_state(root.path() / "p", "Preferences"), ExtensionState::Unreadable) << "not UTF-8";
  EXPECT_EQ(file_extension_state(root.path() / "missing", "Preferences"), ExtensionState::Unreadable);
}

class Check : public ::testing::Test {
 protected:
  std::shared_ptr<ExtensionCheck> check = std::make_shared<ExtensionCheck>();
  os::fake::FakeClock clock;
  ExtensionStatus on_disk;
  int notes = 0;
  int checks = 0;
  bool thread_fails = false;
  CheckRoutes routes() {
    CheckRoutes r;
    r.status_from_disk = [this] {
      ++checks;
      return on_disk;
    };
    r.emit_note = [this] { ++notes; };
    r.start_thread = [this](std::function<void()> body) {
      if (thread_fails) throw std::runtime_error("no thread");
      body();
    };
    r.clock = &clock;
    return r;
  }
};

TEST_F(Check, RateLimitsByTriggerAndOneEventPerChange) {
  start_extension_check(check, routes(), Trigger::Startup);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(notes, 0) << "nothing found: the first check stays quiet";
  clock.advance(std::chrono::milliseconds(4900));
  start_extension_check(check, routes(), Trigger::SettingsFocus);
  EXPECT_EQ(checks, 1);
  on_disk.flags[2] = true;
  start_extension_check(check, routes(), Trigger::Startup);
  EXPECT_EQ(checks, 2) << "start-up is never limited";
  EXPECT_EQ(notes, 1);
  clock.advance(std::chrono::seconds(5));
  start_extension_check(check, routes(), Trigger::SettingsFocus);
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(notes, 1) << "the same answer sends nothing";
  clock.advance(std::chrono::seconds(179));
  start_extension_check(check, routes(), Trigger::Selection);
  EXPECT_EQ(checks, 3);
  clock.advance(std::chrono::seconds(1));
  start_extension_check(check, routes(), Trigger::Selection);
  EXPECT_EQ(checks, 4);
  EXPECT_EQ(current_status(*check).flags, on_disk.flags);
}

TEST_F(Check, ARunningCheckDropsTriggersAndAThreadThatCannotStartLetsTheNextTry) {
  check->running = true;
  start_extension_check(check, routes(), Trigger::Startup);
  EXPECT_EQ(checks, 0);
  check->running = false;
  thread_fails = true;
  start_extension_check(check, routes(), Trigger::Selection);
  EXPECT_FALSE(check->running);
  thread_fails = false;
  start_extension_check(check, routes(), Trigger::Selection);
  EXPECT_EQ(checks, 1) << "no check had finished: the selection trigger runs one";
  on_disk.flags[0] = true;
  end_extension_events(*check);
  start_extension_check(check, routes(), Trigger::Startup);
  EXPECT_EQ(notes, 0) << "no event once the shell is going";
}

TEST(CoexistNote, NamesTheBrowsersAndTheReadShortcut) {
  ExtensionStatus status;
  EXPECT_EQ(coexist_note(status, "Ctrl+Alt+S"), std::nullopt);
  status.flags = {false, false, true, false, false, false};
  EXPECT_EQ(coexist_note(status, "Ctrl+Alt+S"),
            "In Edge, the Corvanth extension shows its own button, so the app's button stays away there. Ctrl+Alt+S "
            "still works.");
  status.flags = {true, true, false, false, true, false};
  EXPECT_EQ(coexist_note(status, "Ctrl+Shift+R"),
            "In Chrome and Brave, the Corvanth extension shows its own button, so the app's button stays away there. "
            "Ctrl+Shift+R still works.");
  status.flags = {true, false, true, false, true, false};
  EXPECT_EQ(coexist_note(status, "K")->substr(0, 26), "In Chrome, Edge and Brave,");
}

// The readers the program reads through wrap the quiet ones: every question
// of a read reaches them, above all whether a window is private (a wrapper
// that answered "no" by default once let an incognito window be copied).
TEST(ExtensionReaders, PassEveryReadQuestionToTheQuietReaders) {
  struct Quiet final : selection::NoQuietReaders {
    bool private_window(std::string_view app, os::WindowHandle window) override {
      asked = std::string(app) + " " + std::to_string(window);
      return true;
    }
    selection::ReadAnswer primary_selection(os::WindowHandle, bool) override { return selection::ReadAnswer::found("p", YesNo::Unknown); }
    std::string asked;
  } quiet;
  os::fake::FakeClock clock;
  os::fake::FakeAccessibilityTree tree{clock};
  ExtensionReaders readers(quiet, std::make_shared<ExtensionCheck>(), tree, std::make_shared<os::FakeWindowSystem>());
  EXPECT_TRUE(readers.private_window("chromium", 7));
  EXPECT_EQ(quiet.asked, "chromium 7");
  EXPECT_EQ(readers.primary_selection(7, true).text, "p");
}

}  // namespace
}  // namespace corvanth::browser_extension
