// The error-report pieces the Windows core builds: the records' JSON forms,
// the field checks, the private words from the real environment, and the
// scrubber's answer on a build without its pattern engine.
#include <gtest/gtest.h>

#include <windows.h>

#include <variant>

#include "errors/field_checks.h"
#include "errors/private_words.h"
#include "errors/report_reader.h"
#include "errors/report_writer.h"
#include "errors/scrub.h"
#include "os/environment.h"

namespace {

using namespace corvanth;

TEST(ErrorReports, RecordsRoundTrip) {
  Report report;
  report.kind = ReportKind::Panic;
  report.source = "native";
  report.message = "line\nbreak \x7f \u00e9\U0001F600";
  report.frames = {{"src/errors/scrub.cpp", 4294967295u, 1, std::nullopt}};
  report.at_ms = 18446744073709551615ull;
  const auto read = report_from_text(write_report(report));
  ASSERT_TRUE(std::holds_alternative<Report>(read)) << std::get<std::string>(read);
  EXPECT_EQ(std::get<Report>(read), report);
}

TEST(ErrorReports, NoScrubberWithholdsEveryMessage) {
  EXPECT_FALSE(scrubber_available());
  EXPECT_EQ(scrub_message("C:\\Users\\ann\\secret.docx", {"ann"}), kNoScrubberMessage);
  EXPECT_EQ(scrub_message(" \r\n", {}), "");
}

TEST(ErrorReports, SourcePathsOfThisToolchain) {
  EXPECT_EQ(clean_source_file("/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++/bits/stl_vector.h").value_or(""),
            "include/c++/bits/stl_vector.h");
  EXPECT_EQ(clean_source_file("C:\\Users\\ann\\corvanth\\src\\app.cpp").value_or(""), "app.cpp");
  EXPECT_EQ(clean_source_file(__FILE__).value_or(""), "tests/windows/error_reports_test.cpp")
      << "the build writes source paths relative to the repository";
}

TEST(ErrorReports, PrivateWordsFromTheEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"USERNAME", L" Zo\u00eb M\u00fcller "));
  ASSERT_TRUE(SetEnvironmentVariableW(L"USERPROFILE", L"C:\\users\\Zo\u00eb"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"COMPUTERNAME", L"BAD\xD800NAME"));  // an unpaired surrogate
  EXPECT_EQ(os::environment_text("USERNAME"), " Zo\u00eb M\u00fcller ");
  EXPECT_EQ(os::environment_text("COMPUTERNAME"), std::nullopt);
  EXPECT_EQ(os::environment_text("CORVANTH_SURELY_UNSET"), std::nullopt);
  const auto words = private_words();
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[0], "Zo\u00eb M\u00fcller");
  EXPECT_NE(std::find(words.begin(), words.end(), "Zo\u00eb"), words.end());
  EXPECT_EQ(std::find(words.begin(), words.end(), "BAD"), words.end());
}

}  // namespace
