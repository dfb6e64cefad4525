// The report records' JSON forms: the compact writer, the strict readers of
// error-report.json and of report_error's argument, and their round trip.
#include "errors/report_records.h"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "errors/report_reader.h"
#include "errors/report_writer.h"

namespace corvanth {
namespace {

namespace sj = strict_json;

// The largest values of the number fields. The tests use them to show that the top of each range
// is read and written exactly; one more must be refused.
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The wire name stands in the JSON and the log line, the variant name in the duplicate key.
// Reading accepts the wire name alone, so the two sets must not be mixed up.
TEST(ReportKind, WireAndVariantNames) {
  const std::tuple<ReportKind, const char*, const char*> names[] = {
      {ReportKind::Panic, "panic", "Panic"},
      {ReportKind::JsError, "js_error", "JsError"},
      {ReportKind::JsRejection, "js_rejection", "JsRejection"},
      {ReportKind::WebviewFailed, "webview_failed", "WebviewFailed"},
      {ReportKind::Caught, "caught", "Caught"},
  };
  for (const auto& [kind, wire, variant] : names) {
    EXPECT_EQ(wire_name(kind), wire);
    EXPECT_EQ(variant_name(kind), variant);
    EXPECT_EQ(report_kind_named(wire), kind);
    EXPECT_EQ(report_kind_named(variant), std::nullopt) << "a variant name is no wire name";
  }
  // There is no trimming, no case folding and no swapping of hyphen for underscore: a near miss is
  // no kind.
  for (const char* text : {"PANIC", "caught ", "", "js-error"}) EXPECT_EQ(report_kind_named(text), std::nullopt);
}

// The whole text is compared, so a changed key order, an added space or a dropped null fails the
// test. Missing optional values are written as null, never left out.
TEST(ReportWriter, EveryKeyInOrderNoneAsNull) {
  Report report;
  report.kind = ReportKind::Caught;
  report.source = "native";
  report.message = "failed";
  // Column 0, and a time and count of 0 below, are written as they stand. Holding values in range
  // is the builders' work, not the writer's.
  report.frames = {{"src/errors/scrub.cpp", 12, 0, std::nullopt}, {"player/player.js", 3, 4, "Player.open"}};
  report.at_ms = 0;
  report.count = 0;
  EXPECT_EQ(write_report(report),
            R"({"kind":"caught","source":"native","code":null,"message":"failed","frames":[)"
            R"({"file":"src/errors/scrub.cpp","line":12,"column":0,"function":null},)"
            R"({"file":"player/player.js","line":3,"column":4,"function":"Player.open"}],"atMs":0,"count":0})");
  // With the frames gone the key stays and holds an empty array, not null.
  report.frames.clear();
  report.code = "settings_save";
  report.kind = ReportKind::WebviewFailed;
  EXPECT_EQ(write_report(report),
            R"({"kind":"webview_failed","source":"native","code":"settings_save","message":"failed","frames":[],"atMs":0,"count":0})");
}

TEST(ReportWriter, TakenReports) {
  EXPECT_EQ(write_taken_reports({}), R"({"device":null,"reports":[]})");
  TakenReports taken;
  // A device with nothing known still differs from no device: it is an object with two nulls and
  // the architecture, where the empty result above has null.
  taken.device = Device{};
  EXPECT_EQ(write_taken_reports(taken), R"({"device":{"osVersion":null,"osBuild":null,"arch":"x86_64"},"reports":[]})");
  taken.device = Device{"11", "22000"};
  Report report;
  report.kind = ReportKind::Panic;
  report.source = "native";
  report.message = "m";
  report.at_ms = 1700000000123;
  report.count = 2;
  // Two equal reports are both written. Merging happens in the store, before the writer sees them.
  taken.reports = {report, report};
  const std::string one = R"({"kind":"panic","source":"native","code":null,"message":"m","frames":[],"atMs":1700000000123,"count":2})";
  EXPECT_EQ(write_taken_reports(taken),
            R"({"device":{"osVersion":"11","osBuild":"22000","arch":"x86_64"},"reports":[)" + one + "," + one + "]}");
}

TEST(ReportWriter, TextEscapes) {
  // text, JSON form
  const std::pair<std::string, std::string> cases[] = {
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"\u00e9 \u2026 \U0001F600 \u2028", "\"\u00e9 \u2026 \U0001F600 \u2028\""},
      {"bad \xff byte \xE2\x82", "\"bad \xEF\xBF\xBD byte \xEF\xBF\xBD\xEF\xBF\xBD\""},  // always valid UTF-8
  };
  for (const auto& [text, json] : cases) {
    Report report;
    report.message = text;
    const std::string written = write_report(report);
    // The comma after the value is part of the search, so leftover characters between the closing
    // quote and the next key would make it fail.
    const std::string expected = "\"message\":" + json + ",";
    EXPECT_NE(written.find(expected), std::string::npos) << written;
  }
}

// Whatever the writer produces, the strict reader must take back without loss. One report sits at
// the edges of every number field, the other is a default Report with nothing set.
TEST(ReportJson, WriterTextReadsBackEqual) {
  std::string every_control;
  // Collects all 32 control characters, the null character among them, so the message and the
  // function name test each escape in both directions.
  for (int c = 0; c < 0x20; ++c) every_control += static_cast<char>(c);
  Report edge;
  edge.kind = ReportKind::JsRejection;
  edge.source = "player";
  // An empty code is not a missing one: it must come back as an empty string, not as null.
  edge.code = "";
  edge.message = every_control + "\x7f \"\\ \u00e9\U0001F600";
  edge.frames = {{"", 0, 0, std::nullopt}, {"a/b.js", kU32Max, kU32Max, every_control}};
  // A reader that went through a double would fail here, since doubles hold whole numbers exactly
  // just up to 2^53.
  edge.at_ms = kU64Max;
  edge.count = kU32Max;
  Report plain;
  for (const Report& report : {edge, plain}) {
    const auto read = report_from_text(write_report(report));
    // The result holds either the report or the text of the fault. The text is fetched only when
    // the assertion fails, so std::get does not throw on success.
    ASSERT_TRUE(std::holds_alternative<Report>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<Report>(read), report);
  }
}

// A Report with every field set, as error-report.json holds it.
constexpr const char* kStored =
    R"({"kind":"panic","source":"native","code":"x","message":"m","frames":[{"file":"f","line":1,"column":2,"function":null}],"atMs":5,"count":1})";

// Besides the written form the reader takes white space around the value, arrays with the fields
// in order, a kind given as {"panic":null}, and keys it does not know, even when such a value
// repeats a key inside.
TEST(ReportReader, Accepts) {
  Report expected;
  expected.kind = ReportKind::Panic;
  expected.source = "native";
  expected.code = "x";
  expected.message = "m";
  expected.frames = {{"f", 1, 2, std::nullopt}};
  expected.at_ms = 5;
  expected.count = 1;
  // Expected both when the code key is absent and when it is null. In array form the code has no
  // key to leave out, so its place must be filled.
  Report no_code = expected;
  no_code.code.reset();
  // A count of 0 is read as 0. Raising it to 1 is left to rescrub_report.
  Report zeros = expected;
  zeros.at_ms = 0;
  zeros.count = 0;
  Report big = expected;
  big.at_ms = kU64Max;
  big.frames[0].line = kU32Max;

  // Array elements stand for kind, source, code, message, frames, atMs and count, in that order.
  // In a frame's array the function comes last and may be left off, so ["f",1,2] is complete.
  const std::pair<std::string, Report> cases[] = {
      {kStored, expected},
      {std::string(kStored) + "\n", expected},
      {" \t\r\n" + std::string(kStored) + " \r\n\t", expected},
      {R"(["panic","native","x","m",[["f",1,2]],5,1])", expected},
      {R"({"kind":"panic","source":"native","message":"m","frames":[["f",1,2,null]],"atMs":5,"count":1})", no_code},
      {R"({"kind":"panic","source":"native","code":null,"message":"m","frames":[["f",1,2]],"atMs":5,"count":1})", no_code},
      {R"({"extra":{"deep":[1,{"a":1,"a":2}]},"kind":{"panic":null},"source":"native","code":"x","message":"m",)"
       R"("frames":[{"column":2,"line":1,"file":"f","other":true}],"atMs":5,"count":1})",
       expected},
      {R"({"kind":"panic","source":"native","code":"x","message":"m","frames":[["f",1,2]],"atMs":0,"count":0})", zeros},
      {R"({"kind":"panic","source":"native","code":"x","message":"m","frames":[["f",4294967295,2]],"atMs":18446744073709551615,"count":1})",
       big},
  };
  for (const auto& [text, report] : cases) {
    const auto read = report_from_text(text);
    ASSERT_TRUE(std::holds_alternative<Report>(read)) << text << "\n  " << std::get<std::string>(read);
    EXPECT_EQ(std::get<Report>(read), report) << text;
  }
}

// Number fields take plain whole numbers in range: 7.0 and 7e0 are refused though their value is
// whole, and so is 4294967296, one above the 32-bit maximum. A null is accepted for the optional
// fields alone, so "count":null and "frames":null fail.
TEST(ReportReader, Refuses) {
  const std::string base = kStored;
  // Swaps the first place where "from" occurs in the stored text. It must occur there: find would
  // otherwise return npos, and replace would throw out_of_range before the reader ran. Each call
  // works on its own copy of the base.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = base;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // text, a part of the message naming the fault
  const std::pair<std::string, std::string> cases[] = {
      {with(R"("frames":[{"file":"f","line":1,"column":2,"function":null}],)", ""), "missing field `frames`"},
      {with(R"(,"count":1)", ""), "missing field `count`"},
      {with(R"("kind":"panic",)", ""), "missing field `kind`"},
      {base + " {}", "trailing characters"},
      {base + "x", "trailing characters"},
      {with(R"("kind":"panic")", R"("kind":"panic","kind":"panic")"), "duplicate field `kind`"},
      {with(R"("line":1)", R"("line":1,"line":1)"), "duplicate field `line`"},
      {with(R"("panic")", R"("Panic")"), "unknown variant `Panic`"},
      {with(R"("panic")", R"("PANIC")"), "unknown variant `PANIC`"},
      {with(R"("panic")", R"({"panic":1})"), "expected unit variant"},
      {with(R"("panic")", R"({})"), "expected map with a single key"},
      {with(R"("panic")", R"({"panic":null,"caught":null})"), "expected map with a single key"},
      {with(R"("panic")", "null"), "expected string or map"},
      {with(R"("line":1)", R"("line":3.5)"), "expected u32"},
      {with(R"("line":1)", R"("line":7.0)"), "expected u32"},
      {with(R"("line":1)", R"("line":7e0)"), "expected u32"},
      {with(R"("line":1)", R"("line":-1)"), "expected u32"},
      {with(R"("line":1)", R"("line":4294967296)"), "expected u32"},
      {with(R"("line":1)", R"("line":"1")"), "expected u32"},
      {with(R"("count":1)", R"("count":null)"), "expected u32"},
      {with(R"("atMs":5)", R"("atMs":18446744073709551616)"), "expected u64"},
      {with(R"("source":"native")", R"("source":null)"), "expected a string"},
      {with(R"("code":"x")", R"("code":5)"), "expected a string"},
      {with(R"("message":"m")", "\"message\":\"\xff\""), "UTF-8"},
      {with(R"("frames":[{"file":"f","line":1,"column":2,"function":null}])", R"("frames":null)"), "expected a sequence"},
      {with(R"({"file":"f","line":1,"column":2,"function":null})", R"(["f",1])"), "invalid length 2"},
      {with(R"({"file":"f","line":1,"column":2,"function":null})", R"(["f",1,2,null,0])"), "invalid length 5"},
      {with(R"("file":"f",)", ""), "missing field `file`"},
      {R"(["panic","native","x","m",[],5])", "invalid length 6"},
      {R"(["panic","native","m",[],5,1])", "expected a string"},  // the code element may not be left out
      {R"(["panic","native","x","m",[],5,1,1])", "invalid length 8"},
      {R"("panic")", "expected struct Report"},
      {"", "EOF"},
  };
  // Just a part of the message is searched for, so the reader may add details such as a position
  // without breaking these rows.
  for (const auto& [text, fault] : cases) {
    const auto read = report_from_text(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << text;
    EXPECT_NE(std::get<std::string>(read).find(fault), std::string::npos)
        << text << "\n  gave: " << std::get<std::string>(read);
  }
  // A key that is not UTF-8 is refused even when the key is not ours.
  EXPECT_TRUE(std::holds_alternative<std::string>(report_from_text(with(R"("kind")", "\"\xff\":0,\"kind\""))));
}

// Parses and reads in one go and returns the bare value, with no room for a fault text, which is
// why the test below guards the call with EXPECT_NO_THROW.
FromPage from_page(std::string_view text) {
  return read_from_page(sj::parse(text));
}

// A page must give kind and message; code and frames may be missing. The keys source, atMs and
// count are skipped as unknown, so even -1 and "z" do no harm. Kinds a page may not report, such
// as panic, are still read here; page_report turns them away afterwards.
TEST(FromPageReader, Accepts) {
  const std::pair<const char*, FromPage> cases[] = {
      {R"({"kind":"caught","message":"m"})", {ReportKind::Caught, std::nullopt, "m", {}}},
      {R"({"kind":"caught","code":null,"message":"m","frames":[]})", {ReportKind::Caught, std::nullopt, "m", {}}},
      {R"({"kind":"js_error","code":"c","message":"m","frames":[["a.js",1,2]],"source":"x","atMs":-1,"count":"z"})",
       {ReportKind::JsError, "c", "m", {{"a.js", 1, 2, std::nullopt}}}},
      {R"({"kind":"panic","message":""})", {ReportKind::Panic, std::nullopt, "", {}}},
      {R"({"kind":"webview_failed","message":"m"})", {ReportKind::WebviewFailed, std::nullopt, "m", {}}},
      {R"({"kind":{"caught":null},"message":"m"})", {ReportKind::Caught, std::nullopt, "m", {}}},
      {R"(["js_rejection",null,"m"])", {ReportKind::JsRejection, std::nullopt, "m", {}}},
      {R"(["caught","c","m",[{"file":"f","line":4294967295,"column":0,"function":"fn","x":[]}]])",
       {ReportKind::Caught, "c", "m", {{"f", kU32Max, 0, "fn"}}}},
  };
  for (const auto& [text, expected] : cases) {
    // The inner check compares the value, and the outer one turns an exception into a failure of
    // this row, so the remaining rows still run.
    EXPECT_NO_THROW(EXPECT_EQ(from_page(text), expected) << text) << text;
    // The check and the read must agree: text that reads well may not be reported as a fault.
    EXPECT_EQ(check_from_page_arg(sj::parse(text)), std::nullopt) << text;
  }
  // From the dispatch's parsed value too.
  const auto parsed = from_page_from_json(nlohmann::json::parse(R"({"kind":"caught","message":"m"})"));
  ASSERT_TRUE(std::holds_alternative<FromPage>(parsed));
}

// The faults are those of the stored form, with this type's own name in them. Array length counts
// from the front: ["caught","m"] is too short because the second place belongs to the code, so a
// page without a code must write null there.
TEST(FromPageReader, Refuses) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":"caught","message":"m","frames":null})", "expected a sequence"},
      {R"({"kind":"caught"})", "missing field `message`"},
      {R"({"message":"m"})", "missing field `kind`"},
      {R"({"kind":"Panic","message":"m"})", "unknown variant `Panic`"},
      {R"({"kind":"CAUGHT","message":"m"})", "unknown variant `CAUGHT`"},
      {R"({"kind":{"caught":1},"message":"m"})", "expected unit variant"},
      {R"({"kind":{},"message":"m"})", "expected map with a single key"},
      {R"({"kind":{"caught":null,"panic":null},"message":"m"})", "expected map with a single key"},
      {R"({"kind":"caught","code":7,"message":"m"})", "expected a string"},
      {R"({"kind":"caught","message":"m","frames":[["f",3.5,0]]})", "expected u32"},
      {R"({"kind":"caught","message":"m","frames":[["f",-1,0]]})", "expected u32"},
      {R"({"kind":"caught","message":"m","frames":[["f",4294967296,0]]})", "expected u32"},
      {R"({"kind":"caught","message":"m","frames":[["f","12",0]]})", "expected u32"},
      {R"({"kind":"caught","message":"m","frames":[["f",1]]})", "invalid length 2"},
      {R"({"kind":"caught","message":"m","frames":[{"file":"f","line":1}]})", "missing field `column`"},
      {R"({"kind":"caught","kind":"caught","message":"m"})", "duplicate field `kind`"},
      {R"(["caught","m"])", "invalid length 2"},
      {R"(["caught",null,"m",[],1])", "invalid length 5"},
      {R"("caught")", "expected struct FromPage"},
      {R"(null)", "expected struct FromPage"},
  };
  for (const auto& [text, fault] : cases) {
    const auto reason = check_from_page_arg(sj::parse(text));
    // The reason is dereferenced below, so a row that is wrongly accepted has to stop the test
    // here.
    ASSERT_TRUE(reason.has_value()) << text;
    EXPECT_NE(reason->find(fault), std::string::npos) << text << "\n  gave: " << *reason;
  }
}

}  // namespace
}  // namespace corvanth
