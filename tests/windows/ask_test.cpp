// Ask against real Win32 windows of another program: which of them the
// listing offers (tool, never-activated, owned, minimised, hidden and
// untitled windows are not), the foreground window first; and reading one:
// where the system has no UI Automation client (Wine 8.0) a window gives no
// text at all, so it would go as a picture, and a destroyed window is closed.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ask/listing.h"
#include "ask/read.h"
#include "edit_host.h"
#include "os/edit_controls.h"
#include "os/window_list.h"
#include "os/window_text.h"
#include "private_window/rules.h"

namespace corvanth {
namespace {

os::WindowHandle handle_of(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

// The ask-windows program beside the test program: its window handles, in
// the order it prints them; it ends when the object goes.
class AskWindows {
 public:
  AskWindows() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &to_child_, &inherit, 0) || !CreatePipe(&from_child_, &child_out, &inherit, 0)) return;
    SetHandleInformation(to_child_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from_child_, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"ask-windows.exe";
    std::wstring command = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_))
      CloseHandle(process_.hThread);
    else
      process_.hProcess = nullptr;
    CloseHandle(child_in);
    CloseHandle(child_out);
    std::string line;
    char c = 0;
    DWORD read = 0;
    while (line.size() < 512 && ReadFile(from_child_, &c, 1, &read, nullptr) && read == 1 && c != '\n') line += c;
    std::istringstream words(line);
    unsigned long long value = 0;
    while (words >> std::hex >> value) windows.push_back(reinterpret_cast<HWND>(static_cast<UINT_PTR>(value)));
  }
  AskWindows(const AskWindows&) = delete;
  AskWindows& operator=(const AskWindows&) = delete;
  ~AskWindows() {
    if (to_child_) CloseHandle(to_child_);
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 10'000) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hProcess);
    }
    if (from_child_) CloseHandle(from_child_);
  }

  // Plain, Tool, Quiet, Owned, OwnedApp, Mini, Hidden, Blank.
  std::vector<HWND> windows;

 private:
  HANDLE to_child_ = nullptr;
  HANDLE from_child_ = nullptr;
  PROCESS_INFORMATION process_{};
};

// The items that stand for the helper's windows, by title.
std::vector<std::string> helper_items(const std::vector<AskItem>& items, const std::vector<HWND>& windows) {
  std::vector<std::string> out;
  for (const AskItem& item : items)
    if (std::any_of(windows.begin(), windows.end(), [&](HWND w) { return handle_of(w) == item.window; }))
      out.push_back(item.app + ": " + item.title);
  return out;
}

TEST(AskWin32, OffersApplicationWindowsOfOtherProgramsTheForegroundFirst) {
  AskWindows helper;
  ASSERT_EQ(helper.windows.size(), 8u);
  const HWND plain = helper.windows[0];
  auto system = os::desktop_window_system();

  const auto entries = system->top_level_windows();
  // Items carry the program's name as a person reads it (capitalised).
  // Without a foreground window the list follows the stacking order, which
  // Wine does not keep dependably for a helper's windows: only which windows.
  auto unordered = helper_items(ask_items(entries, {}, std::nullopt), helper.windows);
  std::sort(unordered.begin(), unordered.end());
  EXPECT_EQ(unordered, (std::vector<std::string>{"Ask-windows: OwnedApp", "Ask-windows: Plain"}));
  const auto items = ask_items(entries, {}, handle_of(plain));
  EXPECT_EQ(items.front().window, handle_of(plain));
  EXPECT_EQ(items.front().id, "w1");
  EXPECT_EQ(helper_items(items, helper.windows),
            (std::vector<std::string>{"Ask-windows: Plain", "Ask-windows: OwnedApp"}));
  EXPECT_EQ(helper_items(ask_items(entries, {"ask-windows"}, handle_of(plain)), helper.windows),
            std::vector<std::string>{});

  // With the probes: where UI Automation cannot tell the foreground window's
  // focused element, that window is left out.
  const auto listed = list_ask_windows(*system, handle_of(plain), {});
  const auto client = system->uia_client(std::chrono::milliseconds(800));
  const std::vector<std::string> expected =
      client ? std::vector<std::string>{"Ask-windows: Plain", "Ask-windows: OwnedApp"}
             : std::vector<std::string>{"Ask-windows: OwnedApp"};
  EXPECT_EQ(helper_items(listed, helper.windows), expected);
}

TEST(AskWin32, AWindowWithoutUiAutomationGivesNoTextAndAClosedOneIsClosed) {
  std::thread reading([] {
    wintest::EditHost host(L"EDIT", ES_MULTILINE, 0, 0);
    ASSERT_NE(host.window, nullptr);
    auto system = os::desktop_window_system();
    AskReaders readers{*system, os::system_window_texts(), os::system_edit_controls(),
                       [](os::WindowHandle window) { return window_png(os::system_screen_pictures(), window); }};
    if (os::system_window_texts().reader(kAskAutomationTimeout, field_holds_secret)) {
      EXPECT_EQ(read_window_text(readers, handle_of(host.window)), "one\ntwo\nthree words");
    } else {
      // The edit control is not asked either: it goes as a picture.
      EXPECT_EQ(read_window_text(readers, handle_of(host.window)), std::nullopt);
      EXPECT_EQ(ask_peek_json(peek_window(readers, handle_of(host.window))), R"({"kind":"picture","words":0})");
    }
    const HWND gone = CreateWindowExW(0, L"STATIC", L"Gone", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
    DestroyWindow(gone);
    EXPECT_EQ(read_ask_content(readers, {"w1", "x", "Gone", handle_of(gone)}).kind, AskKind::Closed);
  });
  reading.join();
}

}  // namespace
}  // namespace corvanth
