/*
 * Checks how an answer is written to the clipboard, how it is pasted over the selection in another
 * window, and which calls the replace_selection command refuses. Desk joins the fakes into the
 * services that the paste works with; a test upsets one of them, pastes, and then looks at the
 * outcome, the keys sent and what the clipboard holds. Time passes on the fake clock, which is
 * also how the waits are measured. Reports go to a list shared by the whole file and emptied by
 * each new Desk, so read them before making another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "dispatch/dispatcher.h"
#include "fakes/fake_clipboard.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_target_windows.h"
#include "fakes/fake_window_focus.h"
#include "player/show.h"
#include "recording_reply.h"
#include "replace/clipboard_forms.h"
#include "replace/paste.h"
#include "replace/replace_commands.h"

namespace corvanth {
namespace {

using namespace std::chrono_literals;
using os::fake::FakeFormat;

// The offsets follow from the parts: the header takes 105 bytes, the opening 34, so the fragment
// starts at 139; 10 bytes later it ends at 149, and the closing 34 bring the end to 183. The
// numbers are padded to ten digits, so the header's length does not depend on their values. The
// fragment lacks its last bracket and must come through unmended.
TEST(HtmlClipboardText, TenBytesGiveTheKnownOffsets) {
  const std::string text = html_clipboard_text("<b>bold</b");
  ASSERT_EQ(text.size(), 105u + 34 + 10 + 34);
  EXPECT_EQ(text.substr(0, 105),
            "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000183\r\nStartFragment:0000000139\r\n"
            "EndFragment:0000000149\r\n");
  EXPECT_EQ(text.substr(105, 34), "<html><body>\r\n<!--StartFragment-->");
  EXPECT_EQ(text.substr(139, 10), "<b>bold</b");
  EXPECT_EQ(text.substr(149), "<!--EndFragment-->\r\n</body></html>");
}

TEST(HtmlClipboardText, OffsetsCountBytesOfMultibyteText) {
  const std::string html = "<p>caf\xC3\xA9 \xF0\x9F\x98\x80</p>";  // 17 bytes, 13 characters
  const std::string text = html_clipboard_text(html);
  // 139 + 17 bytes = 156 for the fragment's end, and 34 more make 190, the size of the whole text.
  // Counting the 13 characters instead would give 152 and cut the fragment short.
  EXPECT_NE(text.find("EndHTML:0000000190\r\n"), std::string::npos);
  EXPECT_NE(text.find("EndFragment:0000000156\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(139, 17), html);
  EXPECT_EQ(text.size(), 190u);
}

TEST(ClipboardForms, EachClipboardGetsItsOwnEncoding) {
  // Even an empty text carries its two-byte terminator.
  EXPECT_EQ(clipboard_text_bytes(os::ClipboardRules::Windows, ""), std::string(2, '\0'));
  // UTF-16, low byte first: 2 bytes for the letter, 4 for the emoji's surrogate pair and 2 for the
  // terminator. The expected string needs its length of 8 spelled out because it contains zero
  // bytes.
  EXPECT_EQ(clipboard_text_bytes(os::ClipboardRules::Windows, "a\xF0\x9F\x98\x80"),
            std::string("a\0\x3D\xD8\x00\xDE\0\0", 8));
  EXPECT_EQ(clipboard_text_bytes(os::ClipboardRules::X11, "caf\xC3\xA9"), "caf\xC3\xA9");
  const HtmlForm windows = clipboard_html(os::ClipboardRules::Windows, "<b>x</b>");
  EXPECT_EQ(windows.name, "HTML Format");
  EXPECT_EQ(windows.bytes.back(), '\0');
  EXPECT_EQ(windows.bytes.substr(0, windows.bytes.size() - 1), html_clipboard_text("<b>x</b>"));
  const HtmlForm x11 = clipboard_html(os::ClipboardRules::X11, "<b>x</b>");
  EXPECT_EQ(x11.name, "text/html");
  // On X11 the HTML goes bare, with neither the offset header nor a closing zero.
  EXPECT_EQ(x11.bytes, "<b>x</b>");
}

// Outside Desk because `record` is a plain function with no object to write into.
std::vector<std::pair<std::string, std::string>> reports;
void record(std::string_view code, std::string_view message) { reports.emplace_back(code, message); }

constexpr os::WindowHandle kTarget = 0x500;
constexpr os::WindowHandle kFocus = 0x501;
constexpr os::WindowHandle kOther = 0x900;

// A user's clipboard, a target window in the background whose focus comes
// back with it, and the paste under test.
struct Desk {
  os::fake::FakeClock clock;
  os::fake::FakeClipboard clipboard{clock};
  os::fake::FakeKeyboard keyboard;
  os::fake::FakeWindowFocus windows;
  os::fake::FakeTargetWindows targets;
  os::fake::FakeDesktop desktop;
  // Built from the fakes above, so it has to be declared after them: members are constructed in
  // the order they are written.
  PasteServices services{clipboard, keyboard, clock, windows, targets, desktop, record};
  // A text and an image, so that a restore which brings back only the text is caught.
  const std::vector<FakeFormat> users = {{13, "", os::fake::unicode_text(u"user's")}, {0xC001, "PNG", "\x89PNG"}};
  PasteTarget target{kTarget, kFocus, YesNo::Yes};

  // Starts with another window in front, so a paste has to bring the target forward first. The
  // target belongs to process 77 both in the window fake and in the desktop fake.
  Desk() {
    reports.clear();
    clipboard.put(users, 100);
    windows.add(kTarget, 77);
    windows.add(kOther, 88);
    windows.foreground = kOther;
    targets.focus = kFocus;
    desktop.processes[kTarget] = 77;
  }
  PasteOutcome paste(std::string_view text = "answer", std::optional<std::string_view> html = std::nullopt) {
    return paste_text(services, target, text, html);
  }
  // Searches each batch, since other keys may have been sent before the paste.
  bool pressed_ctrl_v() const {
    for (const auto& batch : keyboard.batches)
      for (const auto& stroke : batch)
        if (stroke.key == os::vk::V) return true;
    return false;
  }
  // Compares only the first formats, as many as the user had: after a restore the markers follow
  // them.
  bool users_clipboard() const {
    if (clipboard.contents.size() < users.size()) return false;
    for (std::size_t i = 0; i < users.size(); ++i)
      if (clipboard.contents[i].format != users[i].format || clipboard.contents[i].data != users[i].data) return false;
    return true;
  }
  bool answer_on_clipboard() const {
    return !clipboard.contents.empty() && clipboard.contents[0].format == 13 &&
           clipboard.contents[0].data == os::fake::unicode_text(u"answer");
  }
};

TEST(PasteText, OutcomesByTheTargetsState) {
  struct Case {
    const char* name;
    std::function<void(Desk&)> arrange;
    PasteOutcome expected;
    bool ctrl_v;
    // Copied means that the user has to paste by hand, so the answer must stay. In the last row
    // neither content is checked, because the writes themselves are refused.
    bool users_back;  // else the answer stays on the clipboard
  };
  const std::vector<Case> cases = {
      {"success", [](Desk&) {}, PasteOutcome::Pasted, true, true},
      {"a dialog in front", [](Desk& d) { d.targets.dialogs.insert(kTarget); }, PasteOutcome::Copied, false, false},
      {"the window is gone", [](Desk& d) { d.windows.windows.erase(kTarget); }, PasteOutcome::Copied, false, false},
      {"the window never comes to the front",
       [](Desk& d) {
         // Both requests are refused: the first and the one repeated after the unassigned key.
         d.windows.answers = {false, false};
         d.windows.moves_foreground = false;
       },
       PasteOutcome::Copied, false, false},
      {"the focus went to another control", [](Desk& d) { d.targets.focus = 0x777; }, PasteOutcome::Copied, false,
       false},
      {"no focus remembered: the window is enough",
       [](Desk& d) {
         // The same stray focus as in the row before, but with no remembered control to compare it
         // with, the paste goes ahead.
         d.target.focus.reset();
         d.targets.focus = 0x777;
       },
       PasteOutcome::Pasted, true, true},
      {"a modifier stays held", [](Desk& d) { d.keyboard.down.insert(os::vk::Shift); }, PasteOutcome::Copied, false,
       false},
      {"the user's clipboard cannot be saved", [](Desk& d) { d.clipboard.always_busy = true; }, PasteOutcome::Failed,
       false, true},
      {"the answer cannot be written", [](Desk& d) { d.clipboard.refuse_writes = true; }, PasteOutcome::Failed, false,
       false},
  };
  // A new Desk for each row, so no row sees the clipboard or the keys of another.
  for (const Case& c : cases) {
    Desk d;
    c.arrange(d);
    EXPECT_EQ(d.paste(), c.expected) << c.name;
    EXPECT_EQ(d.pressed_ctrl_v(), c.ctrl_v) << c.name;
    if (c.users_back) {
      EXPECT_TRUE(d.users_clipboard()) << c.name;
    }
    if (!c.users_back && c.expected == PasteOutcome::Copied) {
      EXPECT_TRUE(d.answer_on_clipboard()) << c.name;
    }
  }
}

TEST(PasteText, ASnapshotFailureWritesNothingAtAll) {
  Desk d;
  d.clipboard.always_busy = true;
  EXPECT_EQ(d.paste(), PasteOutcome::Failed);
  // Opening was tried, but nothing was emptied or set: without a saved copy the user's content
  // could not be put back, so it must not be touched.
  for (const auto& call : d.clipboard.calls) {
    EXPECT_EQ(call, "open");
  }
  EXPECT_TRUE(d.keyboard.batches.empty());
}

TEST(PasteText, AFailedWriteStillPutsTheUsersClipboardBack) {
  Desk d;
  d.clipboard.refuse_writes = true;
  EXPECT_EQ(d.paste(), PasteOutcome::Failed);
  // After the answer's writes, the restore: a second empty and the user's text.
  const auto& calls = d.clipboard.calls;
  // One for the answer and one for the restore. Refused writes are still logged, which is how the
  // attempts can be counted.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "empty"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set 13"), 2);  // the answer's text, then the user's
  // With no answer on the clipboard, Ctrl+V would paste something else, so no key may be sent.
  EXPECT_TRUE(d.keyboard.batches.empty());
}

TEST(PasteText, APasteWritesTextHtmlAndMarkersThenTheUsersClipboard) {
  Desk d;
  std::vector<FakeFormat> during;
  // The answer is on the clipboard only for a while, so it is looked at in the very moment of
  // Ctrl+V. The batch is known by its four strokes with V as the second.
  d.keyboard.on_send = [&](const std::vector<os::KeyStroke>& strokes) {
    if (strokes.size() == 4 && strokes[1].key == os::vk::V) during = d.clipboard.contents;
  };
  EXPECT_EQ(d.paste("answer", "<b>answer</b>"), PasteOutcome::Pasted);
  ASSERT_EQ(during.size(), 5u);  // text, HTML Format, three markers
  EXPECT_EQ(during[0].data, os::fake::unicode_text(u"answer"));
  EXPECT_EQ(during[1].data, html_clipboard_text("<b>answer</b>") + std::string(1, '\0'));
  EXPECT_TRUE(d.users_clipboard());
  // The user's 2 formats and 3 markers.
  EXPECT_EQ(d.clipboard.contents.size(), d.users.size() + 3);  // marked again
  // Ctrl down, V down, V up, Ctrl up.
  ASSERT_FALSE(d.keyboard.batches.empty());
  EXPECT_EQ(d.keyboard.batches.back().size(), 4u);
  // Without a fetch to see, the whole wait passed before the restore.
  EXPECT_GE(d.clock.elapsed(), kPasteSettle);
}

TEST(PasteText, TheUsersClipboardComesBackOnceTheTargetFetchedTheAnswer) {
  Desk d;
  bool pasted = false;
  // Remembers that V was pressed. A batch of the unassigned key has two strokes as well, so s[1]
  // exists there too.
  d.keyboard.on_send = [&](const std::vector<os::KeyStroke>& s) { pasted = pasted || s[1].key == os::vk::V; };
  // Counts a fetch only after the paste and only by the target's process, so the answer being read
  // earlier or by another program does not end the wait.
  d.clipboard.fetched = [&](std::uint32_t process) { return pasted && process == 77; };
  EXPECT_EQ(d.paste(), PasteOutcome::Pasted);
  EXPECT_TRUE(d.users_clipboard());
  // The restore did not sit out the whole wait, because the fetch had been seen.
  EXPECT_LT(d.clock.elapsed(), kPasteSettle);
  EXPECT_EQ(d.clipboard.fetch_asks.front(), 77u);
}

TEST(PasteText, ARefusedForegroundIsAskedAgainAfterTheUnassignedKey) {
  Desk d;
  // The first request is refused and the second granted. Between them goes a batch of two strokes
  // of the unassigned key, and the batch with Ctrl+V comes after.
  d.windows.answers = {false, true};
  EXPECT_EQ(d.paste(), PasteOutcome::Pasted);
  ASSERT_GE(d.keyboard.batches.size(), 2u);
  EXPECT_EQ(d.keyboard.batches[0].size(), 2u);
  EXPECT_EQ(d.keyboard.batches[0][0].key, os::vk::Unassigned);
  EXPECT_EQ(d.windows.requests, (std::vector<os::WindowHandle>{kTarget, kTarget}));
}

TEST(PasteText, AMinimisedTargetIsRestoredFirst) {
  Desk d;
  d.windows.windows[kTarget].state.minimized = true;
  EXPECT_EQ(d.paste(), PasteOutcome::Pasted);
  EXPECT_EQ(d.targets.restored, (std::vector<os::WindowHandle>{kTarget}));
}

TEST(PasteText, ARestoreThatFailsIsReportedAndStillPasted) {
  Desk d;
  d.keyboard.on_send = [&](const std::vector<os::KeyStroke>& s) {
    // The clipboard turns busy only at Ctrl+V: saving and writing still work, and the restore
    // alone fails. The outcome stays Pasted because the keys were already sent, and the trouble
    // goes to the report.
    if (s.size() == 4 && s[1].key == os::vk::V) d.clipboard.always_busy = true;
  };
  EXPECT_EQ(d.paste(), PasteOutcome::Pasted);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "replace_restore");
  EXPECT_EQ(reports[0].second, "the clipboard stayed busy after the paste");
}

// Only a clear No rules a target out; Unknown is tried. The refusals come before the clipboard is
// opened, so the user's content is not even read.
TEST(ReplaceSelection, TargetsThatCannotTakeTextAnswerFailedUntouched) {
  struct Case {
    const char* name;
    std::optional<PasteTarget> target;
    PasteOutcome expected;
  };
  const std::vector<Case> cases = {
      {"no target", std::nullopt, PasteOutcome::Failed},
      {"not editable", PasteTarget{kTarget, kFocus, YesNo::No}, PasteOutcome::Failed},
      {"no window", PasteTarget{0, kFocus, YesNo::Yes}, PasteOutcome::Failed},
      {"editable unknown is pasted into", PasteTarget{kTarget, kFocus, YesNo::Unknown}, PasteOutcome::Pasted},
  };
  for (const Case& c : cases) {
    Desk d;
    Player player;
    player.paste_target.set(c.target);
    EXPECT_EQ(replace_selection(player, d.services, "answer", std::nullopt), c.expected) << c.name;
    if (c.expected == PasteOutcome::Failed) {
      EXPECT_TRUE(d.clipboard.calls.empty()) << c.name;
    }
  }
}

TEST(ReplaceSelection, TheCommandAnswersAWordAndRefusesBadArguments) {
  Desk d;
  Player player;
  player.paste_target.set(d.target);
  // Runs each job in place, so the reply is settled when handle() returns.
  Dispatcher dispatcher([](std::function<void()> job) { job(); });
  install_replace_commands(dispatcher, player, d.services);
  auto call = [&](Json payload) {
    auto reply = std::make_shared<RecordingReply>();
    dispatcher.handle({"replace_selection", std::move(payload), "player", reply});
    return reply;
  };
  // A null html counts as left out and is not refused as a wrong type.
  auto pasted = call({{"text", "answer"}, {"html", nullptr}});
  EXPECT_FALSE(pasted->refused);
  EXPECT_EQ(pasted->text, "\"pasted\"");

  // The two length rows go one character past the limit, the shortest text that must be refused.
  const std::vector<std::pair<Json, std::string>> bad = {
      {Json::object(), "invalid args `text` for command `replace_selection`: command replace_selection missing required key text"},
      {{{"text", 5}}, "invalid args `text` for command `replace_selection`: invalid type: integer `5`, expected a string"},
      {{{"text", "a"}, {"html", true}},
       "invalid args `html` for command `replace_selection`: invalid type: boolean `true`, expected a string"},
      {{{"text", std::string(kReplaceTextLimit + 1, 'a')}},
       "invalid args `text` for command `replace_selection`: the text is longer than 4 MiB"},
      {{{"text", "a"}, {"html", std::string(kReplaceHtmlLimit + 1, 'a')}},
       "invalid args `html` for command `replace_selection`: the HTML is longer than 8 MiB"},
  };
  for (const auto& [payload, refusal] : bad) {
    // Counted anew before each call, because the successful paste above has already left entries
    // in the log.
    const std::size_t calls = d.clipboard.calls.size();
    auto reply = call(payload);
    EXPECT_TRUE(reply->refused) << refusal;
    EXPECT_EQ(reply->value, Json(refusal));
    EXPECT_EQ(d.clipboard.calls.size(), calls) << "a refused call touches nothing";
  }
}

TEST(ReplaceSelection, OnlyThePlayerWindowMayReplaceTheSelection) {
  Desk d;
  Player player;
  player.paste_target.set(d.target);
  Dispatcher dispatcher([](std::function<void()> job) { job(); });
  install_replace_commands(dispatcher, player, d.services);
  // The arguments are valid here, so the window's label is the only reason left for a refusal.
  for (const char* window : {"settings", "pill", "card", "snip-0", "note"}) {
    auto reply = std::make_shared<RecordingReply>();
    dispatcher.handle({"replace_selection", Json{{"text", "answer"}}, window, reply});
    EXPECT_TRUE(reply->refused) << window;
    EXPECT_EQ(reply->value, Json("invalid args `window` for command `replace_selection`: "
                                 "only the player window may replace the selection"))
        << window;
  }
  auto no_window = std::make_shared<RecordingReply>();
  // A message that names no window is refused as well.
  dispatcher.handle({"replace_selection", Json{{"text", "answer"}}, std::nullopt, no_window});
  EXPECT_TRUE(no_window->refused);
  EXPECT_TRUE(d.clipboard.calls.empty()) << "nothing was pasted or even looked at";
  EXPECT_TRUE(d.keyboard.batches.empty());
}

}  // namespace
}  // namespace corvanth
