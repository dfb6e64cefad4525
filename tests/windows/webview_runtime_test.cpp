// The WebView2 check: detection in the registry, and the offer to download
// the runtime with the question and the browser replaced by recorders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/win32/webview_runtime.h"
#include "scratch_key.h"

namespace {

using namespace std::string_literals;
using corvanth::os::win32::WebView2Check;
using corvanth::os::win32::webview2_runtime_installed;
using corvanth::wintest::key_exists;
using corvanth::wintest::ScratchKey;

// Checks how the WebView2 runtime is found in the registry and what the user is asked when it is
// missing. recording_check keeps the real detection but replaces the question and the opener with
// lambdas that write to a Recorded log, so no dialog or browser appears. The tests run that check
// with the runtime missing, with detection forced to true, and with fake registry entries made
// through ScratchKey. The first and the last need a registry without a real runtime entry.
constexpr wchar_t kCaption[] = L"Corvanth";
constexpr wchar_t kQuestion[] =
    L"Corvanth needs Microsoft Edge WebView2, a free part of Windows that is missing on this computer.\n\n"
    L"Open Microsoft's page to get it? Then start Corvanth again.";
constexpr wchar_t kPage[] = L"https://developer.microsoft.com/microsoft-edge/webview2/consumer/";
// Begins with a backslash because it is appended directly to each Clients path.
constexpr wchar_t kClient[] = L"\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

struct Recorded {
  std::vector<std::pair<std::wstring, std::wstring>> questions;  // caption, text
  std::vector<std::pair<std::wstring, std::wstring>> opened;     // verb, target
};

// The lambdas hold log by reference, so it must outlive the returned check; answer_yes is copied.
WebView2Check recording_check(Recorded& log, bool answer_yes) {
  WebView2Check check;  // the real detection stays
  check.ask = [&log, answer_yes](std::wstring_view caption, std::wstring_view text) {
    log.questions.emplace_back(caption, text);
    return answer_yes;
  };
  check.open = [&log](std::wstring_view verb, std::wstring_view target) { log.opened.emplace_back(verb, target); };
  return check;
}

TEST(WebView2Check, MissingRuntimeOffersTheDownloadPageAndAnswersFalse) {
  // A fresh Wine prefix has no runtime; anything else means the prefix is not what the lane made.
  ASSERT_FALSE(webview2_runtime_installed());

  // run answers false both times, since the runtime is still missing after the question; only Yes
  // leads to the page.
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "answered Yes" : "answered No");
    Recorded log;
    EXPECT_FALSE(recording_check(log, yes).run());

    ASSERT_EQ(log.questions.size(), 1u);
    EXPECT_EQ(log.questions[0].first, kCaption);
    EXPECT_EQ(log.questions[0].second, kQuestion);
    if (yes) {
      ASSERT_EQ(log.opened.size(), 1u);
      EXPECT_EQ(log.opened[0].first, L"open");
      EXPECT_EQ(log.opened[0].second, kPage);
    } else {
      EXPECT_TRUE(log.opened.empty());
    }
  }
}

TEST(WebView2Check, PresentRuntimeAsksNothing) {
  Recorded log;
  WebView2Check check = recording_check(log, true);
  // Replaces the registry lookup, so the result does not depend on the computer.
  check.detect = [] { return true; };
  EXPECT_TRUE(check.run());
  EXPECT_TRUE(log.questions.empty());
  EXPECT_TRUE(log.opened.empty());
}

struct Place {
  const char* name;
  HKEY root;
  std::wstring clients;
};

struct Version {
  const char* name;
  std::wstring pv;  // stored as REG_SZ exactly as given
  bool installed;
};

TEST(WebView2Detection, ReadsTheRuntimeVersionWhereverItsInstallerPutIt) {
  const Place places[] = {
      {"machine, 32-bit view", HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients"},
      {"machine, native view", HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients"},
      {"user", HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\Clients"},
  };
  // The s suffix keeps NULs written inside a literal: the first value has 14 characters, 13 of
  // text and the NUL. Without it the string would end at the first NUL.
  const Version versions[] = {
      {"installed version", L"131.0.2903.86\0"s, true},
      {"version without terminator", L"120.0.2210.91"s, true},
      {"left behind by an uninstall", L"0.0.0.0\0"s, false},
      {"empty", L"\0"s, false},
      {"only NULs", L"\0\0\0"s, false},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    const std::wstring path = place.clients + kClient;
    {
      // The inner block ends the key's life before the checks that no entry is left.
      ScratchKey client(place.root, path);
      ASSERT_FALSE(client.preexisting()) << "a real runtime entry is present";
      ASSERT_NE(client.get(), nullptr) << "cannot write the fake runtime entry";
      EXPECT_FALSE(webview2_runtime_installed()) << "key without pv";
      for (const Version& v : versions) {
        ASSERT_EQ(client.set(L"pv", REG_SZ, v.pv), ERROR_SUCCESS) << v.name;
        EXPECT_EQ(webview2_runtime_installed(), v.installed) << v.name;
      }
      // The last case left pv holding only NULs, so a real version goes back in before the whole
      // check runs.
      ASSERT_EQ(client.set(L"pv", REG_SZ, L"131.0.2903.86\0"s), ERROR_SUCCESS);
      Recorded log;
      EXPECT_TRUE(recording_check(log, true).run());
      EXPECT_TRUE(log.questions.empty());
    }
    // A leftover entry would also make the next place's check without pv find a runtime.
    EXPECT_FALSE(key_exists(place.root, path)) << "fake entry left behind";
    EXPECT_FALSE(webview2_runtime_installed());
  }
}

}  // namespace
