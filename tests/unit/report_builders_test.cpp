// The report builders, the source words, the duplicate key and the log
// line, the device facts, and the web-process failure reports.
#include "errors/builders.h"

#include <gtest/gtest.h>

#include "errors/web_process_watch.h"

namespace corvanth {
namespace {

// The one private word these tests hand to the builders. Where it reaches a message it must come
// out as "<private>"; calls that pass {} instead run without any words to scrub.
const std::vector<std::string> kWords = {"quillfeather"};

Frame frame(std::string file, std::uint32_t line = 1, std::uint32_t column = 1,
            std::optional<std::string> function = std::nullopt) {
  return Frame{std::move(file), line, column, std::move(function)};
}

// The snip name is matched by its beginning, so even "snipper" counts as snip, while "sni" is too
// short. The other names need the whole label, exact in case and spacing: "settings-2", "Player"
// and " player" all become "other".
TEST(SourceName, WholeLabelsCaseSensitivelyWithEverySnipOverlayAsSnip) {
  const std::pair<const char*, const char*> cases[] = {
      {"settings", "settings"}, {"player", "player"},   {"pill", "pill"},     {"card", "card"},
      {"note", "note"},         {"native", "native"},   {"snip", "snip"},     {"snip-0", "snip"},
      {"snip-12", "snip"},      {"snipper", "snip"},    {"sni", "other"},     {"", "other"},
      {"Player", "other"},      {"settings-2", "other"}, {"main", "other"},   {" player", "other"},
  };
  for (const auto& [label, source] : cases) EXPECT_EQ(source_name(label), source) << '"' << label << '"';
  EXPECT_EQ(NATIVE_SOURCE, "native");
}

TEST(NativeReport, OneCleanedFrameFromThePositionAndTheMessageScrubbed) {
  const Report report =
      native_report("lost quillfeather notes", SourcePosition{"/home/quillfeather/src/x/errors/store.cpp", 4'294'967'295u, 17},
                    1234, kWords);
  EXPECT_EQ(report.kind, ReportKind::Panic);
  EXPECT_EQ(report.source, "native");
  EXPECT_EQ(report.code, std::nullopt);
  EXPECT_EQ(report.message, "lost <private> notes");
  ASSERT_EQ(report.frames.size(), 1u);
  EXPECT_EQ(report.frames[0], frame("store.cpp", 10'000'000, 17));
  EXPECT_EQ(report.at_ms, 1234u);
  EXPECT_EQ(report.count, 1u);

  // No position, or one whose file is refused: no frame at all.
  EXPECT_TRUE(native_report("x", std::nullopt, 0, {}).frames.empty());
  // Nothing follows the last slash here, so no file name is left to build a frame from.
  EXPECT_TRUE(native_report("x", SourcePosition{"C:/", 3, 3}, 0, {}).frames.empty());
  EXPECT_TRUE(native_report("x", SourcePosition{"", 3, 3}, 0, {}).frames.empty());
}

TEST(CaughtReport, KeepsOnlyASafeCodeAndTheCallersPlace) {
  // Taking the position in the test itself lets the check below compare with at.line, so it keeps
  // passing when lines are added above.
  const SourcePosition at = SourcePosition::of(std::source_location::current());
  const Report kept = caught_report("settings_save", "disk full", at, 9, kWords);
  EXPECT_EQ(kept.kind, ReportKind::Caught);
  EXPECT_EQ(kept.source, "native");
  EXPECT_EQ(kept.code, "settings_save");
  ASSERT_EQ(kept.frames.size(), 1u);
  // The compiler decides how much of the path stands in a source location, so just the ending is
  // compared.
  EXPECT_TRUE(kept.frames[0].file.ends_with("report_builders_test.cpp")) << kept.frames[0].file;
  EXPECT_EQ(kept.frames[0].line, at.line);
  // The last value is a good code with a line break after it: the check must cover the whole
  // string. The code is printed in the log line, which a line break would split in two.
  for (const char* bad : {"Settings_save", "settings-save", "", "settings_save\n"})
    EXPECT_EQ(caught_report(bad, "m", at, 0, {}).code, std::nullopt) << bad;
}

TEST(PageReport, ThePageChoosesNeitherSourceNorCountNorTimeNorAForbiddenKind) {
  // These two kinds have builders of their own, native_report and webview_failed_report. When a
  // page sends one, no report comes back at all, however good its frames are.
  for (ReportKind refused : {ReportKind::Panic, ReportKind::WebviewFailed})
    EXPECT_EQ(page_report(FromPage{refused, "x", "m", {frame("a.js")}}, "player", 1, {}), std::nullopt);

  // The source and the time come from the arguments beside the page's data: label "snip-3" gives
  // source "snip", and 77 becomes at_ms. The count starts at 1.
  const auto caught = page_report(FromPage{ReportKind::Caught, "player_handler", "bad state", {}}, "snip-3", 77, {});
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->kind, ReportKind::Caught);
  EXPECT_EQ(caught->source, "snip");
  EXPECT_EQ(caught->code, "player_handler");
  EXPECT_EQ(caught->at_ms, 77u);
  EXPECT_EQ(caught->count, 1u);

  // An unfit code costs the report its code but not its place: the result is dereferenced here, so
  // a report must still be there.
  for (const char* bad : {"Player_handler", "player-handler"})
    EXPECT_EQ(page_report(FromPage{ReportKind::JsError, bad, "m", {}}, "pill", 0, {})->code, std::nullopt);

  std::vector<Frame> twelve;
  for (std::uint32_t i = 1; i <= 12; ++i) twelve.push_back(frame("player/player.js", i));
  const auto cut = page_report(FromPage{ReportKind::JsRejection, std::nullopt, "m", twelve}, "player", 0, {});
  ASSERT_EQ(cut->frames.size(), 8u);
  EXPECT_EQ(cut->frames.back().line, 8u);

  // An absolute path from a page is refused, not shortened as native_report does, and so is one
  // with a ".." step. The report itself stands without frames.
  const auto none =
      page_report(FromPage{ReportKind::JsError, std::nullopt, "m", {frame("/abs.js"), frame("a/../b.js")}}, "card", 0, {});
  EXPECT_TRUE(none->frames.empty());

  const auto scrubbed = page_report(FromPage{ReportKind::JsError, std::nullopt, "hello quillfeather", {}}, "x", 0, kWords);
  EXPECT_EQ(scrubbed->message, "hello <private>");
  EXPECT_EQ(scrubbed->source, "other");
}

// A stored report has already been accepted once, so this step always hands back a report here and
// mends it field by field. Counts are held between 1 and 1000: 0 becomes 1, 5000 becomes 1000, and
// 7 stays.
TEST(RescrubReport, StoredFieldsAreReducedNeverRefused) {
  struct Case {
    std::uint32_t stored_count, count;
    const char* stored_source;
    const char* source;
  };
  const Case cases[] = {{0, 1, "native", "native"},     {5000, 1000, "settings", "settings"},
                        {7, 7, "somewhere", "other"},   {1000, 1000, "snip-2", "snip"}};
  for (const Case& c : cases) {
    // Each row carries the same faults besides its own count and source: a code in capitals, a
    // private word and an absolute frame path. The code becomes null, the word is replaced, and of
    // the two frames just a.cpp remains.
    Report stored{ReportKind::Panic, c.stored_source, "BAD", "quillfeather left", {frame("/x/y.cpp"), frame("a.cpp", 3)},
                  1'700'000'000'123u, c.stored_count};
    const Report report = rescrub_report(stored, kWords);
    EXPECT_EQ(report.count, c.count);
    EXPECT_EQ(report.source, c.source);
    EXPECT_EQ(report.kind, ReportKind::Panic);
    EXPECT_EQ(report.at_ms, 1'700'000'000'123u);
    EXPECT_EQ(report.code, std::nullopt);
    EXPECT_EQ(report.message, "<private> left");
    EXPECT_EQ(report.frames, std::vector<Frame>{frame("a.cpp", 3)});
  }
}

// The key decides which reports the store merges. Its parts are joined by "|", and a missing code
// or frame leaves its part empty, which is why the first key has "||" in the middle and ends in
// "|".
TEST(ReportKey, KindSourceCodeMessageAndFirstPlaceOnly) {
  Report a{ReportKind::JsError, "pill", std::nullopt, "boom", {}, 1, 1};
  EXPECT_EQ(report_key(a), "JsError|pill||boom|");
  Report b = a;
  b.frames = {frame("a.js", 3, 4), frame("b.js", 9)};
  b.code = "c";
  EXPECT_EQ(report_key(b), "JsError|pill|c|boom|a.js:3");
  // Column, function, later frames, time and count all differ from b, yet the key must not change.
  // Otherwise repeats of one fault would each count as new.
  Report same = b;
  same.frames = {frame("a.js", 3, 99, "f"), frame("other.js", 1)};
  same.at_ms = 5;
  same.count = 9;
  EXPECT_EQ(report_key(same), report_key(b));
  Report elsewhere = b;
  // The source is part of the key, so the same fault in two windows makes two reports.
  elsewhere.source = "card";
  EXPECT_NE(report_key(elsewhere), report_key(b));
}

// The code appears in brackets and the place after "at" just when they exist. The place is file
// and line; column 2 of the frame is left out.
TEST(ReportLine, TheLogLinesForm) {
  Report plain{ReportKind::WebviewFailed, "player", std::nullopt, "gone", {}, 1, 1};
  EXPECT_EQ(report_line(plain), "webview_failed in player: gone");
  Report full{ReportKind::Caught, "native", "update_install", "no room", {frame("updates/install.cpp", 40, 2)}, 1, 1};
  EXPECT_EQ(report_line(full), "caught in native (update_install): no room at updates/install.cpp:40");
}

// On Windows the version follows from the build number, with the change at 22000: 21999 still
// gives "10" and 22000 gives "11". On Linux the two texts come in ready and go through the
// scrubber.
TEST(DeviceFrom, WindowsBuildsAndLinuxNamesScrubbed) {
  struct Case {
    std::optional<std::uint32_t> build;
    std::optional<std::string> version, os_build;
  };
  const Case cases[] = {{22631, "11", "22631"}, {19045, "10", "19045"}, {21999, "10", "21999"},
                        {22000, "11", "22000"}, {std::nullopt, std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    const Device device = device_from(SystemFacts{c.build, std::nullopt, std::nullopt}, {});
    EXPECT_EQ(device.os_version, c.version);
    EXPECT_EQ(device.os_build, c.os_build);
    // The architecture is filled in even in the row where no system fact is known.
    EXPECT_EQ(device.arch, "x86_64");
  }
  // The private word sits in the kernel text, as a host or build name might, and must not survive
  // there. The distribution name has to stay readable.
  const Device linux_device =
      device_from(SystemFacts{std::nullopt, "Debian GNU/Linux 12 (bookworm)", "6.1.0-quillfeather"}, kWords);
  ASSERT_TRUE(linux_device.os_version && linux_device.os_build);
  EXPECT_NE(linux_device.os_version->find("Debian"), std::string::npos) << *linux_device.os_version;
  EXPECT_EQ(linux_device.os_build->find("quillfeather"), std::string::npos) << *linux_device.os_build;
  // Only one of the two known: neither is sent.
  const Device half = device_from(SystemFacts{std::nullopt, "Debian", std::nullopt}, {});
  EXPECT_EQ(half.os_version, std::nullopt);
  EXPECT_EQ(half.os_build, std::nullopt);
}

TEST(WebviewFailedReport, KindsReasonsAndExitCodesInTheMessage) {
  struct Case {
    std::int32_t kind, reason, exit_code;
    const char* label;
    const char* source;
    const char* code;
    const char* message;
    // Rows that leave this out describe a WebView2 failure; the WebKit rows at the end set it.
    std::string_view engine = os::kWebView2;
  };
  // Exit codes print as eight hex digits of the unsigned value, so -1 reads 0xFFFFFFFF. The cast
  // is needed because 0xC0000005 is too large for a signed 32-bit field and braces refuse the
  // narrowing. Kind 2 says "unresponsive" and has its own code; the other kinds say "exited".
  // Numbers without a name, such as kind 10 or reason 7, read "unknown".
  const Case cases[] = {
      {1, 3, static_cast<std::int32_t>(0xC0000005u), "player", "player", "render_process_exited",
       "WebView2 render process exited (crashed), exit code 0xC0000005"},
      {2, 1, 0, "card", "card", "render_process_unresponsive",
       "WebView2 render process unresponsive (unresponsive), exit code 0x00000000"},
      {10, 7, 1, "snip-1", "snip", "unknown_process_exited",
       "WebView2 unknown process exited (unknown), exit code 0x00000001"},
      {-1, -1, -1, "mystery", "other", "unknown_process_exited",
       "WebView2 unknown process exited (unknown), exit code 0xFFFFFFFF"},
      {0, 0, 0, "settings", "settings", "browser_process_exited",
       "WebView2 browser process exited (unexpected), exit code 0x00000000"},
      {9, 6, 0, "note", "note", "unknown_process_exited",
       "WebView2 unknown process exited (profile deleted), exit code 0x00000000"},
      {6, 5, 0, "pill", "pill", "gpu_process_exited", "WebView2 gpu process exited (out of memory), exit code 0x00000000"},
      {5, 4, 0, "pill", "pill", "sandbox_helper_process_exited",
       "WebView2 sandbox helper process exited (launch failed), exit code 0x00000000"},
      // The WebKitGTK shell names its own engine.
      {1, 3, 0, "player", "player", "render_process_exited", "WebKit render process exited (crashed), exit code 0x00000000",
       os::kWebKit},
      {2, 1, 0, "card", "card", "render_process_unresponsive",
       "WebKit render process unresponsive (unresponsive), exit code 0x00000000", os::kWebKit},
  };
  for (const Case& c : cases) {
    const Report report =
        webview_failed_report(c.label, os::ProcessFailure{c.kind, c.reason, c.exit_code, c.engine}, 42);
    EXPECT_EQ(report.kind, ReportKind::WebviewFailed);
    EXPECT_EQ(report.source, c.source);
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(report.message, c.message);
    EXPECT_TRUE(report.frames.empty());
    EXPECT_EQ(report.at_ms, 42u);
    EXPECT_EQ(report.count, 1u);
  }
  // The same report in its log form: the code built from the kind stands in brackets, followed by
  // the full message.
  EXPECT_EQ(report_line(webview_failed_report("player", {1, 3, static_cast<std::int32_t>(0xC0000005u)}, 0)),
            "webview_failed in player (render_process_exited): WebView2 render process exited (crashed), exit code "
            "0xC0000005");
  EXPECT_EQ(repeated_failure_line(webview_failed_report("card", {1, 3, 0, os::kWebKit}, 0), 2),
            "CORVANTH_ERROR webview_failed in card (render_process_exited): WebKit render process exited (crashed), exit "
            "code 0x00000000 (the 2nd time in this run)");
  // The ending follows the last digit, as in 21st and 22nd, except that 11, 12 and 13 take "th".
  // 101 shows that the rule still holds above one hundred.
  for (const auto& [count, words] : std::initializer_list<std::pair<std::uint32_t, std::string_view>>{
           {3, "3rd"}, {4, "4th"}, {11, "11th"}, {12, "12th"}, {13, "13th"}, {21, "21st"}, {22, "22nd"}, {101, "101st"}}) {
    const std::string line = repeated_failure_line(webview_failed_report("pill", {1, 3, 0}, 0), count);
    EXPECT_NE(line.find(" (the " + std::string(words) + " time in this run)"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace corvanth
