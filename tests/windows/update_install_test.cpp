// The update's install on Windows, under Wine: the signed installer (a small
// one of ours that records its command line) is downloaded to a private
// temporary file, checked with libsodium, started passive and detached, and
// the program is told to end; a tampered installer is never started.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/self_update.h"
#include "os/signatures.h"
#include "os/win32/wide.h"
#include "unit/recording_shell.h"
#include "unit/update_signing.h"
#include "updates/run.h"

namespace corvanth {
namespace {

// The installer beside this test program.
std::string installer_bytes() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // If the path held no backslash, rfind would give npos and npos + 1 wraps to 0, so the folder
  // would be empty and the bare file name would be looked up in the current directory.
  std::wstring folder(self, length);
  folder = folder.substr(0, folder.rfind(L'\\') + 1);
  std::ifstream in((folder + L"recording-installer.exe").c_str(), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Serves the manifest and the installer from memory.
class InstallerHost final : public os::Http {
 public:
  os::HttpResult send(const os::HttpRequest&) override { return os::HttpAnswer{200, manifest, std::nullopt}; }
  // The head goes first, then the body in pieces of at most 65536 bytes: 150000 bytes go as 65536,
  // 65536 and 18928. A sink that answers false ends the transfer at once, with the second field of
  // the result false.
  os::HttpStreamEnd stream(const os::HttpRequest&, const os::HttpStreamLimits&, os::HttpStreamSink& sink) override {
    if (!sink.head(200, {})) return {true, false, "stopped"};
    for (std::size_t at = 0; at < installer.size(); at += 65536)
      if (!sink.body(std::string_view(installer).substr(at, 65536))) return {true, false, "stopped"};
    return {true, true, ""};
  }
  std::string manifest, installer;
};

// Time stands still and waits return at once, so nothing timed by this clock slows the test.
class NoSleep final : public os::Clock {
 public:
  time_point now() override { return {}; }
  void sleep_for(std::chrono::milliseconds) override {}
};

std::wstring record_path() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // GetTempPathW's result ends with a backslash, so the name is appended directly.
  return std::wstring(temp) + L"corvanth-installer-record.txt";
}

// Looks for the record every 100 ms, and at least once even when the wait is zero. A file that
// exists but is still empty counts as not yet written.
std::optional<std::wstring> recorded(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  do {
    std::ifstream in(record_path().c_str(), std::ios::binary);
    if (in) {
      std::stringstream bytes;
      bytes << in.rdbuf();
      const std::string raw = bytes.str();
      // The bytes are taken as wchar_t units, two bytes each on Windows; an odd last byte would be
      // dropped by the division.
      if (!raw.empty()) return std::wstring(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

struct Outcome {
  int restarts = 0;
  std::vector<std::string> lines, reports;
  PhaseKind phase;
};

Outcome run_required(const std::string& installer, bool tamper) {
  testing_support::TestSigner signer;
  InstallerHost host;
  host.installer = installer;
  std::string served = installer;
  // One flipped bit in the middle leaves the length as it was, so only the content differs from
  // what is signed below.
  if (tamper) served[served.size() / 2] ^= 0x01;
  // The signature is made over the unaltered installer in both cases, and 1.0.8 is newer than the
  // 1.0.7 given to the desk.
  host.manifest = R"({"version":"1.0.8","url":"https://downloads.test/setup.exe","signature":")" +
                  signer.signature(installer, "1.0.8") + R"("})";
  host.installer = served;
  RecordingShell shell;
  Updates updates;
  NoSleep clock;
  Outcome outcome;
  UpdateDesk desk{updates, shell, "1.0.7",
                  UpdaterSettings{{"https://downloads.test/desktop/latest.json"}, signer.configured_key(), "passive"},
                  host, os::system_signatures(), os::system_self_update(), clock};
  desk.report = [&](std::string_view code, std::string_view, std::source_location) { outcome.reports.emplace_back(code); };
  struct Restarted {};
  desk.restart = [&] {
    ++outcome.restarts;
    throw Restarted{};  // the program ends here: nothing after it runs
  };
  desk.log = [&](const std::string& line) { outcome.lines.push_back(line); };
  desk.other_window_visible = [] { return false; };
  // Only Restarted is caught; any other exception fails the test.
  try {
    run_update(desk, RunMode::Required);
  } catch (const Restarted&) {
  }
  // Read after the catch, so the phase is filled in whether the run returned or was ended by the
  // restart.
  outcome.phase = current_update_phase(desk).kind;
  return outcome;
}

TEST(UpdateInstall, TheSignedInstallerStartsPassiveAndTheProgramEnds) {
  const std::string installer = installer_bytes();
  ASSERT_GT(installer.size(), 1000U);
  // A record left by an earlier run would otherwise pass for this one's.
  DeleteFileW(record_path().c_str());
  SetEnvironmentVariableW(L"CORVANTH_TEST_INSTALLER_RECORD", record_path().c_str());

  const Outcome good = run_required(installer, false);
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(good.lines.empty()) << good.lines.front();
  EXPECT_EQ(good.restarts, 1) << "the program is told to end once the installer runs";
  // The installer runs on its own, so its record may appear after run_required has returned.
  const auto line = recorded(std::chrono::seconds(20));
  ASSERT_TRUE(line) << "the installer never ran";
  EXPECT_NE(line->find(L" /P /R"), std::wstring::npos) << os::win32::to_utf8(*line);
  EXPECT_NE(line->find(L"Corvanth-updates"), std::wstring::npos) << "from the user's own temporary folder";
}

TEST(UpdateInstall, ATamperedInstallerIsNeverStarted) {
  DeleteFileW(record_path().c_str());
  SetEnvironmentVariableW(L"CORVANTH_TEST_INSTALLER_RECORD", record_path().c_str());
  const Outcome tampered = run_required(installer_bytes(), true);
  EXPECT_EQ(tampered.restarts, 0);
  EXPECT_EQ(tampered.phase, PhaseKind::Failed);
  // An assertion that ends the test here, since lines[0] is read next.
  ASSERT_EQ(tampered.lines.size(), 1U);
  // rfind from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(tampered.lines[0].rfind("CORVANTH_UPDATE download failed: ", 0), 0U) << tampered.lines[0];
  EXPECT_EQ(tampered.reports, std::vector<std::string>{"update_signature"});
  // When the test passes, this takes the full two seconds, giving a wrongly started installer time
  // to leave a record.
  EXPECT_FALSE(recorded(std::chrono::seconds(2))) << "nothing was started";
}

}  // namespace
}  // namespace corvanth
