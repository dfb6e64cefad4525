// Reading os-release: quoting, escapes, comments, the last assignment.
#include "os/os_release.h"

#include <gtest/gtest.h>

#include "os/system.h"

namespace corvanth::os {
namespace {

TEST(OsRelease, ValuesUnquotedAsTheFilesOwnRulesSay) {
  const char* text =
      "# a comment PRETTY_NAME=no\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\r\n"
      "ID=debian\n"
      "VERSION='12 (bookworm)'\n"
      "QUOTED=\"say \\\"hi\\\" \\$HOME\"\n"
      "BARE=a\\ b\n"
      "  SPACED = value \n"
      "broken line without equals\n";
  EXPECT_EQ(os_release_value(text, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_release_value(text, "ID"), "debian");
  EXPECT_EQ(os_release_value(text, "VERSION"), "12 (bookworm)");
  EXPECT_EQ(os_release_value(text, "QUOTED"), "say \"hi\" $HOME");
  EXPECT_EQ(os_release_value(text, "BARE"), "a b");
  EXPECT_EQ(os_release_value(text, "SPACED"), "value");
  EXPECT_EQ(os_release_value(text, "NAMES"), std::nullopt);
  EXPECT_EQ(os_release_value("A=1\nA=2\n", "A"), "2");
  EXPECT_EQ(os_release_value("", "A"), std::nullopt);
}

TEST(OsRelease, OnlyTheFirst64KiBAreRead) {
  std::string text(kMostOsReleaseBytes, '#');
  text += "\nLATE=1\n";
  EXPECT_EQ(os_release_value(text, "LATE"), std::nullopt);
}

TEST(SystemReleaseRead, TheKernelReleaseAndADistributionName) {
  auto release = system_release();
  ASSERT_TRUE(release);
  EXPECT_FALSE(release->kernel.empty());
  EXPECT_FALSE(release->distribution.empty());
}

}  // namespace
}  // namespace corvanth::os
