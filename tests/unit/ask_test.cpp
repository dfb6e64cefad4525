// Ask: which windows are offered and in what order, the probes the listing
// asks for, the generation that ties the page's ids to one list, and how a
// listed window is read (text searches in their order, the edit control,
// the picture) through the commands as the player page calls them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ask/commands.h"
#include "ask/listing.h"
#include "ask/open.h"
#include "ask/read.h"
#include "dispatch/dispatcher.h"
#include "fakes/fake_edit_controls.h"
#include "fakes/fake_pictures.h"
#include "fakes/fake_window_texts.h"
#include "fakes/window_list_fake.h"
#include "private_window/rules.h"
#include "recording_reply.h"
#include "support/text.h"

namespace corvanth {
namespace {

using namespace std::chrono_literals;

// Builds an entry that passes the listing rules, with a class name that no rule looks for. A test
// then changes one field and sees one rule at work; a new rule in is_listable_window may need its
// passing value set here, or unrelated tests start to fail.
os::WindowEntry window(os::WindowHandle handle, std::string app, std::string title) {
  os::WindowEntry entry;
  entry.window = handle;
  entry.app = std::move(app);
  entry.class_name = "Main";
  entry.title = std::move(title);
  entry.not_cloaked = true;
  entry.app_window = true;
  return entry;
}

TEST(AskListing, EachRuleLeavesAWindowOut) {
  // The user's list holds "gedit" in lower case while the window below reports "GEdit", so that
  // row also checks that the comparison ignores letter case.
  const ListedApps excluded = {"gedit"};
  EXPECT_TRUE(is_listable_window(window(1, "Notepad", "Notes"), excluded));
  struct Case {
    const char* rule;
    void (*change)(os::WindowEntry&);
  } cases[] = {
      {"ours", [](os::WindowEntry& e) { e.own_process = true; }},
      {"hidden, minimised or cloaked", [](os::WindowEntry& e) { e.not_cloaked = false; }},
      {"a tool window", [](os::WindowEntry& e) { e.app_window = false; }},
      {"the taskbar", [](os::WindowEntry& e) { e.class_name = "Shell_TrayWnd"; }},
      {"the desktop", [](os::WindowEntry& e) { e.class_name = "WorkerW"; }},
      {"a blank title", [](os::WindowEntry& e) { e.title = " \t\u3000"; }},
      {"an unreadable program", [](os::WindowEntry& e) { e.app = ""; }},
      {"this program", [](os::WindowEntry& e) { e.app = "Corvanth"; }},
      {"turned off by the user", [](os::WindowEntry& e) { e.app = "GEdit"; }},
      {"a password manager", [](os::WindowEntry& e) { e.app = "KeePassXC"; }},
  };
  for (const Case& c : cases) {
    // A fresh entry for each row keeps an earlier row's change from being the reason for a later
    // refusal.
    os::WindowEntry entry = window(1, "Notepad", "Notes");
    c.change(entry);
    EXPECT_FALSE(is_listable_window(entry, excluded)) << c.rule;
  }
  os::WindowEntry other_class = window(1, "Notepad", "Notes");
  other_class.class_name = "shell_traywnd";  // the class names compare exactly
  EXPECT_TRUE(is_listable_window(other_class, excluded));
}

// A ProbeItem names a window by its index in the entries, not by its handle: handle 4 is index 3
// in the expected lists below.
TEST(AskListing, ProbesTheForegroundFirstThenBrowsersInZOrder) {
  const std::vector<os::WindowEntry> entries = {
      window(1, "chrome", "Docs - Google Chrome"),
      window(2, "firefox", "Secret - Mozilla Firefox Private Browsing"),  // private by its title: no probe
      window(3, "notepad", "Notes"),
      window(4, "firefox", "Page - Mozilla Firefox"),
      window(5, "msedge", "Hidden - Microsoft Edge"),
  };
  std::vector<os::WindowEntry> with_hidden = entries;
  with_hidden[4].not_cloaked = false;  // not listable: not probed
  // The foreground is the browser at index 3, so it gets both a browser and a focus probe, ahead
  // of index 0. It is not repeated when its turn in z-order comes. Index 1 is private by its title
  // and index 4 is cloaked, so neither is probed.
  EXPECT_EQ(select_probe_windows(with_hidden, {}, 4),
            (std::vector<ProbeItem>{{ProbeKind::Browser, 3}, {ProbeKind::Password, 3}, {ProbeKind::Browser, 0}}));
  // A foreground window that is no browser gets the focus probe alone. The browsers follow in
  // z-order, now with index 4 among them because it is not cloaked in this list.
  EXPECT_EQ(select_probe_windows(entries, {}, 3),
            (std::vector<ProbeItem>{{ProbeKind::Password, 2}, {ProbeKind::Browser, 0}, {ProbeKind::Browser, 3},
                                    {ProbeKind::Browser, 4}}));
  // A private foreground browser window gets no focus probe; no foreground, none at all.
  EXPECT_EQ(select_probe_windows(entries, {}, 2), (std::vector<ProbeItem>{{ProbeKind::Browser, 0}, {ProbeKind::Browser, 3},
                                                                          {ProbeKind::Browser, 4}}));
  EXPECT_EQ(select_probe_windows(entries, {}, std::nullopt),
            (std::vector<ProbeItem>{{ProbeKind::Browser, 0}, {ProbeKind::Browser, 3}, {ProbeKind::Browser, 4}}));
}

// The listing as an opening runs it, over a fake desktop: the probes'
// answers decide what is offered.
struct Listed {
  std::shared_ptr<os::FakeWindowSystem> system = std::make_shared<os::FakeWindowSystem>();
  // Runs the listing with the fake's window facts as the probes' answers. An empty foreground
  // means that no window is in front, so there is no focus to probe.
  std::vector<AskItem> list(std::optional<os::WindowHandle> foreground, const ListedApps& excluded = {}) {
    return list_ask_windows(*system, foreground, excluded);
  }
};

// Flattens each item to a line such as "w1 Word: Report", so that one comparison covers order, id,
// shown name and title together.
std::vector<std::string> titles(const std::vector<AskItem>& items) {
  std::vector<std::string> out;
  for (const AskItem& item : items) out.push_back(item.id + " " + item.app + ": " + item.title);
  return out;
}

// A manager written for an interpreter: its main window by the name its
// title begins with, every window by the script its process runs, and a
// dialog that names nothing by the main window of its X client.
TEST(AskListing, APasswordManagersWindowsAreLeftOutByTitleScriptOrClient) {
  const auto tcl = [](os::WindowHandle handle, std::string title, std::string script, std::uint64_t client) {
    os::WindowEntry entry = window(handle, "tclsh8", std::move(title));
    entry.script = std::move(script);
    entry.client = client;
    return entry;
  };
  // Window 1 is known by the start of its title, and window 2, which names nothing, by sharing
  // client 7 with it. Window 3 has the same title as window 2 but another client, so its script
  // path has to give it away. Window 4 mentions a vault file without beginning with the manager's
  // name, so it stays, and window 5 of the same client stays with it.
  const std::vector<os::WindowEntry> entries = {
      tcl(1, "Password Gorilla - vault.psafe3", "", 7),
      tcl(2, "Add/Edit/View Login", "", 7),
      tcl(3, "Add/Edit/View Login", "/usr/share/password-gorilla/gorilla.tcl", 8),
      tcl(4, "Notes - vault.psafe3", "/home/me/notes/notes.tcl", 9),
      tcl(5, "Edit", "", 9),
  };
  // Ids are given after the filtering: windows 4 and 5 become w1 and w2, leaving no gap that would
  // tell of the windows left out.
  EXPECT_EQ(titles(ask_items(entries, {}, std::nullopt)),
            (std::vector<std::string>{"w1 Tclsh8: Notes - vault.psafe3", "w2 Tclsh8: Edit"}));
}

TEST(AskListing, TheForegroundWindowComesFirstAndIsTickedWhenTheSettingSaysSo) {
  Listed desk;
  desk.system->set_list({window(1, "winword", "Report"), window(2, "notepad", "Notes"), window(3, "notepad", "Notes")});
  // The foreground window needs a clear "no password field" answer to be offered. Without it the
  // window would drop out, as the case of focus that cannot be told shows in the next test.
  desk.system->set_window(2, {.password = false});
  const auto items = desk.list(2);
  // Two windows of one program with one title are both offered.
  EXPECT_EQ(titles(items), (std::vector<std::string>{"w1 Notepad: Notes", "w2 Word: Report", "w3 Notepad: Notes"}));
  EXPECT_EQ(items[0].window, 2u);
  // The foreground is given as a window handle and comes back as the page's id: handle 2 was moved
  // to the front of the list, so it is w1. With the setting off, or with no foreground window,
  // nothing is ticked.
  EXPECT_EQ(ticked_ids(items, 2, true), (std::vector<std::string>{"w1"}));
  EXPECT_EQ(ticked_ids(items, 2, false), std::vector<std::string>{});
  EXPECT_EQ(ticked_ids(items, std::nullopt, true), std::vector<std::string>{});
  EXPECT_EQ(titles(desk.list(std::nullopt))[0], "w1 Word: Report") << "without a foreground window, z-order";
}

TEST(AskListing, AForegroundWindowLeftOutIsNotTicked) {
  struct Case {
    const char* why;
    os::WindowEntry front;
    os::FakeWindowSystem::Window facts;
    ListedApps excluded;
  } cases[] = {
      {"turned off", window(9, "Slack", "General"), {.password = false}, {"slack"}},
      {"a password manager", window(9, "1Password", "Vault"), {.password = false}, {}},
      {"a private browser window", window(9, "chrome", "New Tab - Google Chrome (Incognito)"), {}, {}},
      {"a browser window whose root view cannot be read", window(9, "chrome", "Docs - Google Chrome"), {.password = false}, {}},
      {"a password field focused", window(9, "notepad", "Login"), {.password = true}, {}},
      {"focus that cannot be told", window(9, "notepad", "Login"), {.password = std::nullopt}, {}},
  };
  for (const Case& c : cases) {
    Listed desk;
    // The second window is there to catch a tick that slips. Once the front window is left out,
    // Report becomes w1, the id the foreground would have had, and it must still not be ticked.
    desk.system->set_list({c.front, window(1, "winword", "Report")});
    desk.system->set_window(9, c.facts);
    const auto items = desk.list(9, c.excluded);
    EXPECT_EQ(titles(items), (std::vector<std::string>{"w1 Word: Report"})) << c.why;
    EXPECT_EQ(ticked_ids(items, 9, true), std::vector<std::string>{}) << c.why;
  }
}

TEST(AskListing, BrowserWindowsAreOfferedOnlyWhenTheirProbeSaysOrdinary) {
  Listed desk;
  desk.system->set_list({window(1, "chrome", "Docs - Google Chrome"), window(2, "chrome", "Mail - Google Chrome")});
  // Both listed titles look ordinary, so the decision rests on root_name, the name read by the
  // probe. The second window's ends in "Incognito" and the window is dropped, although neither of
  // its titles says so.
  desk.system->set_window(1, {.app = "chrome", .title = "Docs - Google Chrome", .root_name = "Docs - Google Chrome"});
  desk.system->set_window(2, {.app = "chrome", .title = "Mail", .root_name = "Mail - Google Chrome - Incognito"});
  EXPECT_EQ(titles(desk.list(std::nullopt)), (std::vector<std::string>{"w1 Chrome: Docs - Google Chrome"}));
}

// A chat page that retitled itself between the list and its probe (its
// frame renamed first, the window's title after): offered under the title
// its frame's name agrees with, where comparing the list's older title left
// it out as private.
TEST(AskListing, ABrowserPageThatRetitledItselfSinceTheListIsOffered) {
  const std::string one = "(1) Chat - Chromium";
  const std::string two = "(2) Chat - Chromium";
  // Both rounds list the window under the first title while its root name already holds the
  // second. In the first round the window's own title has changed by the time of the probe. In the
  // other it still has the old one, and the new one comes among its later titles, so a single
  // reading of the title would not be enough.
  for (const std::vector<std::string>& later : {std::vector<std::string>{}, std::vector<std::string>{one, two}}) {
    Listed desk;
    desk.system->set_list({window(1, "chromium", one), window(2, "winword", "Report")});
    desk.system->set_window(1, {.app = "chromium", .title = later.empty() ? two : one, .root_name = two, .later_titles = later});
    EXPECT_EQ(titles(desk.list(std::nullopt)), (std::vector<std::string>{"w1 Chromium: " + two, "w2 Word: Report"}))
        << later.size();
  }
}

TEST(AskListing, TitlesAreTrimmedAndCutTo300Characters) {
  std::string long_title = "   ";
  // The 400 characters take 600 bytes. A cut at 300 bytes would keep 200 characters, so the count
  // below tells the two ways of cutting apart. The three leading spaces are trimmed first and use
  // up none of the 300.
  for (int i = 0; i < 400; ++i) long_title += i % 2 ? "\xC3\xA9" : "a";  // two-byte characters count once
  const std::string title = ask_title(long_title + "  ");
  std::size_t characters = 0;
  // next_scalar moves pos past one whole character, however many bytes it takes, so the loop
  // counts characters.
  for (std::size_t pos = 0; pos < title.size(); ++characters) next_scalar(title, pos);
  EXPECT_EQ(characters, 300u);
  // Four bytes are three characters here. The literal is split because a hex escape takes in the
  // hex digits that follow it, and the last "a" would become part of the escape.
  EXPECT_EQ(title.substr(0, 4), "a\xC3\xA9" "a");
  EXPECT_EQ(ask_title("\u2003 Notes \n"), "Notes");
}

TEST(AskSession, EachOpeningIsANewGenerationThatReplacesTheList) {
  Session session;
  const AskOpen first = ask_session_open(session, {{"w1", "Word", "Report", 5}}, {"w1"});
  // Window 5 was w1 in the first list and is w2 in this one. An id without its generation would
  // therefore let an old card's w1 reach window 6, which is why lookups take both.
  const AskOpen second = ask_session_open(session, {{"w1", "notepad", "Notes", 6}, {"w2", "Word", "Report", 5}}, {});
  EXPECT_EQ(first.generation, 1u);
  EXPECT_EQ(second.generation, 2u);
  EXPECT_EQ(ask_open_json(first),
            R"({"generation":1,"windows":[{"id":"w1","app":"Word","title":"Report"}],"ticked":["w1"]})");

  // A lookup gives either a refusal sentence or the item. The current list has a w1 as well, so
  // this refusal can come from the generation alone. The lines after it use the current
  // generation: ids compare exactly, so "W1" is unknown.
  EXPECT_EQ(std::get<std::string>(find_ask_item(session, 1, "w1")), "This Ask card was replaced by a newer one.");
  EXPECT_EQ(std::get<std::string>(find_ask_item(session, 2, "w3")), "That window isn't in the list.");
  EXPECT_EQ(std::get<std::string>(find_ask_item(session, 2, "W1")), "That window isn't in the list.");
  EXPECT_EQ(std::get<AskItem>(find_ask_item(session, 2, "w2")).window, 5u);
  // An id asked for twice is answered twice, so the page can match answers to its request by
  // position.
  const auto twice = std::get<std::vector<AskItem>>(find_ask_items(session, 2, {"w2", "w1", "w2"}));
  EXPECT_EQ(twice.size(), 3u);
}

// Reading windows: the searches each window gets, in order.
struct Reading {
  std::shared_ptr<os::FakeWindowSystem> windows = std::make_shared<os::FakeWindowSystem>();
  os::fake::FakeWindowTexts texts;
  os::fake::FakeEditControls controls;
  std::mutex lock;  // windows may be pictured on several threads at once
  std::vector<os::WindowHandle> pictured;
  std::optional<PngBytes> png = PngBytes{0x89, 'P', 'N', 'G', ' ', 'f', 'a', 'k', 'e'};
  std::function<void(os::WindowHandle)> on_picture;  // runs as a window is pictured
  AskReaders readers() {
    return {*windows, texts, controls, [this](os::WindowHandle window) {
              // The hook runs before the lock is taken. A hook that waits until a second window is
              // being pictured would otherwise hold that second thread out and wait for nothing.
              if (on_picture) on_picture(window);
              std::lock_guard hold(lock);
              pictured.push_back(window);
              return png;
            }};
  }
  // Picks one window's searches out of the shared record, in the order they were asked, so that a
  // test can read several windows and still check each one's sequence.
  std::vector<os::TextSearch> searches(os::WindowHandle window) {
    std::vector<os::TextSearch> out;
    for (const auto& search : texts.searches)
      if (search.window == window) out.push_back(search.search);
    return out;
  }
};

constexpr auto kDoc = os::TextSearch::Documents;
constexpr auto kAny = os::TextSearch::Any;

TEST(AskRead, DocumentsOnceThenAnyTextThenTheEditControl) {
  Reading r;
  // The inner list holds the answers to successive Documents searches and the value after it the
  // answer to Any. Window 2 has a second Documents answer that must stay unused. Window 1 mixes
  // both line endings, and each becomes a single newline in the result.
  r.texts.windows[1] = {{"The report\r\nin two\rlines"}, std::nullopt};
  r.texts.windows[2] = {{std::nullopt, "A tree still building is not asked again"}, std::nullopt};
  r.texts.windows[3] = {{std::nullopt}, "A small field's text"};
  r.texts.windows[4] = {{"  \n\t "}, std::nullopt};  // blank is no text
  r.controls.controls[40] = {.text = u"Edit text\r\n", .area = 100};
  // The edit control is found as a child of the window. Its area of 100 is exactly a quarter of
  // the window's 400, the least that counts as covering enough of it.
  r.controls.controls[4] = {.class_name = "Window", .area = 400, .children = {40}};
  // A program that is not in the tree: no other search, nor its edit control.
  r.texts.windows[5] = {{"never read"}, "never read", true};
  r.controls.controls[50] = {.text = u"never read", .area = 100};
  // Window 5 has the same arrangement of controls as window 4, with text to give. Its empty result
  // therefore comes from the program not being in the tree, not from a lack of anything to read.
  r.controls.controls[5] = {.class_name = "Window", .area = 400, .children = {50}};

  struct Case {
    os::WindowHandle window;
    std::optional<std::string> text;
    std::vector<os::TextSearch> searches;
  } cases[] = {{1, "The report\nin two\nlines", {kDoc}},
               {2, std::nullopt, {kDoc, kAny}},
               {3, "A small field's text", {kDoc, kAny}},
               {4, "Edit text\n", {kDoc, kAny}},
               {5, std::nullopt, {kDoc}}};
  for (const Case& c : cases) {
    EXPECT_EQ(read_window_text(r.readers(), c.window), c.text) << c.window;
    EXPECT_EQ(r.searches(c.window), c.searches) << c.window;
  }
  for (const auto& search : r.texts.searches) EXPECT_EQ(search.max_chars, 200000u);
  for (const auto timeout : r.texts.timeouts) EXPECT_EQ(timeout, 1500ms);
  // A password field shown in the clear is told by the read's own rule.
  for (const auto field : r.texts.secret_fields) EXPECT_EQ(field, &field_holds_secret);
  // A window without text is not given up: its content falls back to the picture.
  EXPECT_EQ(read_ask_content(r.readers(), {"w5", "xterm", "Shell", 5}).kind, AskKind::Picture);

  // Without an accessibility tree there is no text: not even the edit control is asked.
  r.texts.available = false;
  // Window 4 gave its edit control's text a moment ago, so the missing tree is the one thing that
  // changed.
  EXPECT_EQ(read_window_text(r.readers(), 4), std::nullopt);
}

TEST(AskRead, SeveralWindowsAreReadAtOnceAndAnsweredInTheirOrder) {
  Reading r;
  r.texts.windows[1] = {{"First"}, std::nullopt};
  r.texts.windows[4] = {{"Fourth"}, std::nullopt};
  // The two pictured windows wait for each other: read one after another,
  // the first would wait out its limit alone.
  std::mutex lock;
  std::condition_variable met;
  int inside = 0;
  bool together = true;
  // Windows 3 and 2 have no text, so they are the two that get here. Each waits until both are
  // inside; read in turn, the first would time out with inside at 1 and set together to false. The
  // wait stands before the "&& together", so a later success can't turn that false back to true.
  r.on_picture = [&](os::WindowHandle) {
    std::unique_lock hold(lock);
    ++inside;
    met.notify_all();
    together = met.wait_for(hold, 10s, [&] { return inside >= 2; }) && together;
  };
  std::vector<AskItem> items;
  // Window 1 is listed twice and the handles are out of order, so answers sorted by handle, by
  // finishing time or without repeats would all fail the comparison below.
  for (os::WindowHandle window : {3, 1, 2, 4, 1})
    items.push_back({"w" + std::to_string(window), "App", "T", window});
  const auto contents = Json::parse(read_ask_contents_json(r.readers(), items));
  ASSERT_EQ(contents.size(), items.size());
  std::vector<std::string> got;
  for (const Json& content : contents)
    got.push_back(content["id"].get<std::string>() + " " + content["kind"].get<std::string>() + " " +
                  (content["text"].is_string() ? content["text"].get<std::string>() : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"w3 picture ", "w1 text First", "w2 picture ", "w4 text Fourth",
                                           "w1 text First"}));
  EXPECT_TRUE(together);
  EXPECT_EQ(read_ask_contents_json(r.readers(), {}), "[]");
}

TEST(AskRead, WordsAreRunsOfNonWhiteSpace) {
  // The no-break space separates words too: "four" and "five" count as two, which makes five in
  // all.
  EXPECT_EQ(count_words(normalize_line_ends("one two\r\n\r\nthree\rfour\u00A0five  ")), 5u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words(" \u3000\n"), 0u);
  // Traced through: the first \r stands alone and gives one newline, \r\n gives one, \n and the \r
  // after it give two, and the last \r gives one. The pair \n\r is not a single line end.
  EXPECT_EQ(normalize_line_ends("a\r\r\nb\n\rc\r"), "a\n\nb\n\nc\n");
}

// A quarter of 101 is 25.25, so 25 falls short and 26 is enough. An empty window is never covered,
// whatever the part. The last two rows sit at the top of the 64-bit range: the part in the last
// one is 2^62, and four times that wraps to 0, so a comparison that multiplied the part by 4 would
// wrongly answer false.
TEST(AskRead, AQuarterOfTheWindowIsEnough) {
  struct Case {
    std::uint64_t part, window;
    bool covers;
  } cases[] = {{25, 100, true}, {24, 100, false}, {25, 101, false}, {26, 101, true}, {0, 0, false}, {5, 0, false},
               {~0ull / 4, ~0ull, false}, {~0ull / 4 + 1, ~0ull, true}};
  for (const Case& c : cases) EXPECT_EQ(os::covers_a_quarter(c.part, c.window), c.covers) << c.part << " of " << c.window;
}

TEST(AskRead, WhatEachWindowGives) {
  Reading r;
  r.texts.windows[1] = {{"three short words"}, std::nullopt};
  r.windows->set_window(3, {.closed = true});
  // Since the listing, this browser window's title turned private, and this
  // window's focus moved into a password field.
  r.windows->set_window(4, {.app = "firefox", .title = "Secret - Mozilla Firefox Private Browsing"});
  r.windows->set_window(5, {.password = true});
  // Both windows have text ready to give. That they come out unreadable, with no search recorded
  // for either, shows that privacy and focus are checked before the text is asked for.
  r.texts.windows[4] = r.texts.windows[5] = {{"never read"}, std::nullopt};

  struct Case {
    os::WindowHandle window;
    std::string peek;
    AskKind content;
  } cases[] = {{1, R"({"kind":"text","words":3})", AskKind::Text},
               {2, R"({"kind":"picture","words":0})", AskKind::Picture},
               {3, R"({"kind":"closed","words":0})", AskKind::Closed},
               {4, R"({"kind":"unreadable","words":0})", AskKind::Unreadable},
               {5, R"({"kind":"unreadable","words":0})", AskKind::Unreadable}};
  for (const Case& c : cases) {
    // Each window is peeked at and then read in full. Window 2 has no text, so the peek reports a
    // picture without taking one, and the single entry in pictured comes from the full read.
    EXPECT_EQ(ask_peek_json(peek_window(r.readers(), c.window)), c.peek) << c.window;
    EXPECT_EQ(read_ask_content(r.readers(), {"w1", "App", "T", c.window}).kind, c.content) << c.window;
  }
  EXPECT_EQ(r.pictured, (std::vector<os::WindowHandle>{2})) << "a peek never takes the picture";
  EXPECT_EQ(r.searches(4), std::vector<os::TextSearch>{});
  EXPECT_EQ(r.searches(5), std::vector<os::TextSearch>{});

  // A peek can announce a picture that then can't be had. In that case the full read ends as
  // unreadable.
  r.png.reset();
  EXPECT_EQ(read_ask_content(r.readers(), {"w2", "App", "T", 2}).kind, AskKind::Unreadable);
}

TEST(AskRead, AWindowsPictureIsHalvedToFit2000PixelsAndSentAsPng) {
  os::fake::FakeScreenPictures pictures;
  // Makes a picture of one flat value, four bytes to a pixel, with bounds that match its size. The
  // tests look at the dimensions, not at the pixels.
  const auto shot = [](std::uint32_t width, std::uint32_t height) {
    return os::WindowShot{{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80), width, height},
                          {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)},
                          std::nullopt};
  };
  // 4000 by 3000 halves once to 2000 by 1500. The odd 4001 by 3001 gives the same size, as each
  // half is rounded down. A width of exactly 2000 already fits and is left alone.
  pictures.windows[1] = shot(4000, 3000);
  pictures.windows[2] = shot(4001, 3001);
  pictures.windows[3] = shot(2000, 20);
  // Reads the size straight from the PNG header: after the signature and the chunk's length and
  // type, the width is at byte 16 and the height at byte 20, most significant byte first.
  const auto size = [](const PngBytes& png) {
    const auto word = [&](std::size_t at) {
      return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    return std::pair{word(16), word(20)};
  };
  for (os::WindowHandle window : {1, 2}) {
    const auto png = window_png(pictures, window);
    ASSERT_TRUE(png);
    EXPECT_EQ(std::string(png->begin() + 12, png->begin() + 16), "IHDR");
    EXPECT_EQ(size(*png), (std::pair<std::uint32_t, std::uint32_t>{2000, 1500})) << window;
  }
  EXPECT_EQ(size(*window_png(pictures, 3)), (std::pair<std::uint32_t, std::uint32_t>{2000, 20}));
  EXPECT_EQ(window_png(pictures, 4), std::nullopt) << "a window that can't be pictured";
}

// The commands as the page calls them, with reads run in place (or held).
struct Commands {
  // The readers handed over in the constructor capture this object's address, so it must stay in
  // place while commands can run. Being declared before the dispatcher, it is also destroyed after
  // it.
  Reading reading;
  Session session;
  Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  // Reads that were accepted but not yet run, kept while hold is set. A test decides when each one
  // runs, or drops it unrun.
  std::vector<std::function<void()>> held;
  bool hold = false;
  std::shared_ptr<AskReadSlots> slots = std::make_shared<AskReadSlots>();

  Commands() {
    install_ask_commands(
        dispatcher, session, reading.readers(),
        [this](std::function<void()> read) {
          if (hold)
            held.push_back(std::move(read));
          else
            read();
        },
        slots);
    // This opening is generation 1, which is why the calls below name 1 when they mean the current
    // list.
    ask_session_open(session, {{"w1", "Notes", "Notes", 1}, {"w2", "Viewer", "Scan", 2}}, {});
  }

  std::shared_ptr<RecordingReply> call(const std::string& name, Json args, std::string window = "player") {
    auto reply = std::make_shared<RecordingReply>();
    // As the bridge reads page text: a whole number above 0 is unsigned.
    dispatcher.handle({name, Json::parse(args.dump()), std::move(window), reply});
    return reply;
  }
};

TEST(AskCommands, ContentOfTheTickedWindowsInTheirOrder) {
  Commands c;
  c.reading.texts.windows[1] = {{"Some notes"}, std::nullopt};
  // The ids are asked for against the list's order, and the answer follows the request. Window 2
  // has no text set, so it comes as a picture with a null text, and window 1 the other way round.
  const auto reply = c.call("ask_content", {{"generation", 1}, {"ids", {"w2", "w1"}}});
  ASSERT_EQ(reply->settled, 1);
  ASSERT_FALSE(reply->refused) << reply->text;
  EXPECT_EQ(reply->text,
            R"([{"id":"w2","app":"Viewer","title":"Scan","kind":"picture","text":null,)"
            R"("image":{"mimeType":"image/png","base64":"iVBORyBmYWtl"}},)"
            R"({"id":"w1","app":"Notes","title":"Notes","kind":"text","text":"Some notes","image":null}])");
  EXPECT_EQ(c.call("ask_content", {{"generation", 1}, {"ids", Json::array()}})->text, "[]");
  EXPECT_EQ(c.call("ask_peek", {{"generation", 1}, {"id", "w1"}})->text, R"({"kind":"text","words":2})");
  // ask_shown answers null here although no opening has had generation 7.
  EXPECT_EQ(c.call("ask_shown", {{"generation", 7}})->text, "null");
}

TEST(AskCommands, BadCallsAreRefusedBeforeAnyWindowIsRead) {
  Commands c;
  Json many = Json::array();
  // Each id is a valid one and their number is one above the limit of 20, so the count is the sole
  // reason to refuse.
  for (int i = 0; i < 21; ++i) many.push_back("w1");
  struct Case {
    const char* name;
    Json args;
    std::string window;
    // Left empty where the call must be refused but the wording isn't checked, as for arguments of
    // the wrong type.
    std::string refusal;
  } cases[] = {
      {"ask_content", {{"generation", 1}, {"ids", {"w1", "w7"}}}, "player", "That window isn't in the list."},
      {"ask_content", {{"generation", 0}, {"ids", {"w1"}}}, "player", "This Ask card was replaced by a newer one."},
      {"ask_peek", {{"generation", 2}, {"id", "w1"}}, "player", "This Ask card was replaced by a newer one."},
      {"ask_peek", {{"generation", 1}, {"id", "w3"}}, "player", "That window isn't in the list."},
      {"ask_content", {{"generation", 1}, {"ids", many}}, "player",
       "invalid args `ids` for command `ask_content`: at most 20 windows at a time"},
      {"ask_content", {{"generation", 1}, {"ids", {"w1"}}}, "settings",
       "invalid args `window` for command `ask_content`: only the player window may read other windows"},
      {"ask_peek", {{"generation", 1}, {"id", "w1"}}, "pill",
       "invalid args `window` for command `ask_peek`: only the player window may read other windows"},
      {"ask_content", {{"generation", -1}, {"ids", {"w1"}}}, "player", ""},
      {"ask_content", {{"generation", 1.5}, {"ids", {"w1"}}}, "player", ""},
      {"ask_content", {{"generation", 1}, {"ids", {1}}}, "player", ""},
      {"ask_content", {{"generation", 1}, {"ids", "w1"}}, "player", ""},
  };
  for (const Case& bad : cases) {
    const auto answer = c.call(bad.name, bad.args, bad.window);
    ASSERT_EQ(answer->settled, 1) << bad.args;
    EXPECT_TRUE(answer->refused) << bad.args;
    if (!bad.refusal.empty()) {
      EXPECT_EQ(answer->value, bad.refusal);
    }
  }
  // The first case puts a good id before an unknown one. An empty record proves that the ids are
  // looked up together before the first read, so a partly wrong request gives nothing away.
  EXPECT_EQ(c.reading.texts.searches.size(), 0u) << "nothing was read";
  EXPECT_EQ(c.reading.pictured.size(), 0u);
}

TEST(AskCommands, ReadsRunOffTheCallingThreadAndAreCapped) {
  Commands c;
  c.hold = true;
  std::vector<std::shared_ptr<RecordingReply>> replies;
  // Each accepted call takes a place and keeps it while its read is held, so this loop fills them
  // up. The next call is refused at once instead of being queued behind them.
  for (std::size_t i = 0; i < kMaxAskReads; ++i) replies.push_back(c.call("ask_peek", {{"generation", 1}, {"id", "w1"}}));
  for (const auto& reply : replies) EXPECT_EQ(reply->settled, 0) << "answered only once read";
  const auto over = c.call("ask_peek", {{"generation", 1}, {"id", "w1"}});
  EXPECT_TRUE(over->refused);
  EXPECT_EQ(over->value, "Corvanth is still reading other windows. Try again in a moment.");

  // A newer Ask does not stop a read under way: its answer still comes.
  ask_session_open(c.session, {}, {});
  // The list is empty by now and w1 no longer exists in it. The read still answers because its
  // window was looked up when the call came in, not when the read runs.
  c.held.front()();
  EXPECT_EQ(replies.front()->text, R"({"kind":"picture","words":0})");
  // Dropping a read that never ran must free its place as well. If places were given back at the
  // end of a read alone, the count would stay above 0 here and later calls would be refused for
  // good.
  c.held.clear();  // the other reads' places are given back with them
  EXPECT_EQ(c.slots->running.load(), 0u);
}

}  // namespace
}  // namespace corvanth
