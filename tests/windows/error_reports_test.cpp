// The error-report pieces the Windows core builds: the records' JSON forms,
// the field checks, the private words from the real environment, and the
// scrubber on PCRE2 cross-built for mingw-w64, held to the golden table the
// Linux and page scrubbers share.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/field_checks.h"
#include "errors/private_words.h"
#include "errors/report_reader.h"
#include "errors/report_writer.h"
#include "errors/scrub.h"
#include "os/environment.h"

extern const char kGoldenScrubCases[];  // tests/golden/scrub_cases.json, built in

namespace {

using namespace corvanth;

// The values sit at the edges of the format: a control character, two- and four-byte UTF-8, and
// the largest 32-bit and 64-bit numbers. A reader that passed at_ms through a double would round
// it to 18446744073709551616 and fail here.
TEST(ErrorReports, RecordsRoundTrip) {
  Report report;
  report.kind = ReportKind::Panic;
  report.source = "native";
  report.message = "line\nbreak \x7f \u00e9\U0001F600";
  report.frames = {{"src/errors/scrub.cpp", 4294967295u, 1, std::nullopt}};
  report.at_ms = 18446744073709551615ull;
  const auto read = report_from_text(write_report(report));
  // The streamed std::get runs only when the assertion fails, which is when the variant holds the
  // error text.
  ASSERT_TRUE(std::holds_alternative<Report>(read)) << std::get<std::string>(read);
  EXPECT_EQ(std::get<Report>(read), report);
}

TEST(ErrorReports, ScrubberGoldenTable) {
  const auto rows = nlohmann::json::parse(kGoldenScrubCases);
  // Without a minimum, an empty table would pass with nothing checked.
  ASSERT_GT(rows.size(), 50u);
  for (const auto& row : rows) {
    EXPECT_EQ(scrub_message(row["input"].get<std::string>(), row["words"].get<std::vector<std::string>>()),
              row["native"].get<std::string>())
        << row["name"].get<std::string>();
  }
}

// Each thread writes only its own string, and the vector is sized beforehand so the references
// stay valid. The results are read after every join.
TEST(ErrorReports, ScrubberOnSeveralThreadsAtOnce) {
  const std::string message = "user ann at C:\\Users\\ann\\x.txt token=abc fe80::1%eth0 \"quoted\"";
  std::vector<std::string> results(4);
  {
    std::vector<std::thread> threads;
    for (auto& result : results)
      threads.emplace_back([&result, &message] {
        for (int i = 0; i < 20; ++i) result = scrub_message(message, {"ann"});
      });
    for (auto& thread : threads) thread.join();
  }
  // The "ann" inside the path leaves no marker of its own, and the space between the path and
  // token=abc is not kept.
  for (const auto& result : results) EXPECT_EQ(result, "user <private> at <path><token> <ip> <text>");
}

TEST(ErrorReports, SourcePathsOfThisToolchain) {
  // The system header keeps its path from include/ on. The backslash path below shrinks to its
  // file name, which drops the user's folder.
  EXPECT_EQ(clean_source_file("/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++/bits/stl_vector.h").value_or(""),
            "include/c++/bits/stl_vector.h");
  EXPECT_EQ(clean_source_file("C:\\Users\\ann\\corvanth\\src\\app.cpp").value_or(""), "app.cpp");
  EXPECT_EQ(clean_source_file(__FILE__).value_or(""), "tests/windows/error_reports_test.cpp")
      << "the build writes source paths relative to the repository";
}

// environment_text returns the value with its outer spaces, while private_words trims them. The
// last part of the profile path becomes a word too.
TEST(ErrorReports, PrivateWordsFromTheEnvironment) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"USERNAME", L" Zo\u00eb M\u00fcller "));
  ASSERT_TRUE(SetEnvironmentVariableW(L"USERPROFILE", L"C:\\users\\Zo\u00eb"));
  // This value has no valid UTF-8 form, so it must read as absent and must not be cut to "BAD".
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
