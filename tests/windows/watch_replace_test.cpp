// The selection watcher's low-level hooks and Replace against real Win32
// behaviour: SendInput's clicks, wheel and keys reach the hooks (the
// program's own marked keys do not), and an answer is pasted over an EDIT
// control's selection with the user's clipboard put back.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard_tools.h"
#include "os/clipboard.h"
#include "os/clock.h"
#include "os/foreground.h"
#include "os/input.h"
#include "os/input_hooks.h"
#include "os/target_window.h"
#include "os/window_focus.h"
#include "player/player.h"
#include "replace/replace_commands.h"

namespace corvanth {
namespace {

using namespace std::chrono_literals;

// Checks the input hooks and Replace against live windows and synthetic input. The hook test sends
// one batch through SendInput; the callback appends what it hears to heard under heard_lock, and
// the test polls copies of that list until five events are in or a deadline passes. The Replace
// tests build a real EDIT control, put text on the clipboard, set a paste target on a Player and
// run replace_selection inside pumping, then compare the outcome, the control's text and the
// clipboard. The reports list outlives a single test, so the test that checks it clears it first.
std::mutex heard_lock;
std::vector<os::RawInput> heard;

// Returns a copy taken under the lock, so the caller can look through it while the hook callback
// may still be appending.
std::vector<os::RawInput> heard_so_far() {
  std::lock_guard lock(heard_lock);
  return heard;
}

// For the wheel, data is the distance turned; a negative one is passed as its 32-bit pattern
// because mouseData is a DWORD, so -120 becomes 0xFFFFFF88.
INPUT mouse(DWORD flags, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.mouseData = data;
  return input;
}

INPUT key(WORD vk, bool up, ULONG_PTR extra) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  // This value travels with the event to a low-level keyboard hook, which lets a hook tell marked
  // keys from the user's.
  input.ki.dwExtraInfo = extra;
  return input;
}

TEST(InputHooksWin32, HearAClickSequenceAndIgnoreMarkedKeys) {
  // The callback captures nothing and writes only to namespace-scope objects, so it does not
  // depend on this test's locals.
  auto failure = os::system_input_hooks().start([](const os::RawInput& input) {
    std::lock_guard lock(heard_lock);
    heard.push_back(input);
  });
  ASSERT_FALSE(failure) << *failure;
  EXPECT_GT(os::system_input_hooks().double_click_time().count(), 0);
  // The mouse inputs below carry no MOUSEEVENTF_MOVE, so they happen where the cursor stands;
  // placing it first fixes the points compared later.
  SetCursorPos(200, 150);
  // Nine inputs, five expected events: left down, left up, right down, wheel and the F14 press.
  // The right release, both marked F13 inputs and the F14 release must add nothing.
  std::vector<INPUT> inputs = {mouse(MOUSEEVENTF_LEFTDOWN),
                               mouse(MOUSEEVENTF_LEFTUP),
                               mouse(MOUSEEVENTF_RIGHTDOWN),
                               mouse(MOUSEEVENTF_RIGHTUP),
                               mouse(MOUSEEVENTF_WHEEL, static_cast<DWORD>(-WHEEL_DELTA)),
                               key(VK_F13, false, os::kInputMarker),
                               key(VK_F13, true, os::kInputMarker),
                               key(VK_F14, false, 0),
                               key(VK_F14, true, 0)};
  ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
  // Events may reach the callback after SendInput has returned, hence the polling; the deadline
  // turns a missing event into a failed count instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (heard_so_far().size() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);  // a stray marked key would have arrived by now
  const auto events = heard_so_far();
  // ASSERT rather than EXPECT, as the indexed checks below would read past the end of a shorter
  // list.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].kind, os::RawKind::LeftDown);
  EXPECT_EQ(events[0].point, (os::Point{200, 150}));
  EXPECT_EQ(events[1].kind, os::RawKind::LeftUp);
  EXPECT_EQ(events[1].point, (os::Point{200, 150}));
  EXPECT_FALSE(events[1].space_held);
  EXPECT_EQ(events[2].kind, os::RawKind::OtherDown);
  EXPECT_EQ(events[3].kind, os::RawKind::Wheel);
  EXPECT_EQ(events[4].kind, os::RawKind::Key);  // F14 only
}

std::vector<std::pair<std::string, std::string>> reports;
void record(std::string_view code, std::string_view message) { reports.emplace_back(code, message); }

// A top-level window with an EDIT control holding "alpha beta gamma", of
// which "beta" is selected and focused, in front.
struct EditWindow {
  HWND frame = nullptr;
  HWND edit = nullptr;
  EditWindow() {
    frame = CreateWindowExW(0, L"STATIC", L"Replace test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 120,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    edit = CreateWindowExW(0, L"EDIT", L"alpha beta gamma", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 5, 5, 250, 24,
                           frame, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(frame);
    SetFocus(edit);
    // The range ends just past the last selected character: in "alpha beta gamma", 6 to 10 covers
    // "beta".
    SendMessageW(edit, EM_SETSEL, 6, 10);
  }
  // Destroying the frame destroys its child EDIT control too.
  ~EditWindow() { DestroyWindow(frame); }
  std::wstring text() const {
    wchar_t buffer[128] = {};
    GetWindowTextW(edit, buffer, 128);
    return buffer;
  }
};

using wine_test::clipboard_text;
using wine_test::pumping;
using wine_test::put_text;

// The paste runs on the system's real services; only the reporter is swapped, for record.
PasteServices services() {
  return {os::system_clipboard(),     os::system_keyboard(),         os::steady_clock(), os::system_window_focus(),
          os::system_target_windows(), os::system_desktop(), record};
}

TEST(ReplaceWin32, PastesOverTheEditControlsSelectionAndPutsTheClipboardBack) {
  EditWindow window;
  put_text(L"what the user copied");
  reports.clear();
  Player player;
  player.paste_target.set(PasteTarget{reinterpret_cast<os::WindowHandle>(window.frame),
                                      reinterpret_cast<os::WindowHandle>(window.edit), YesNo::Yes});
  // The EDIT control belongs to this thread, so input meant for it is handled only while this
  // thread processes messages.
  const auto outcome = pumping([&] { return replace_selection(player, services(), "BETA!", "<b>BETA!</b>"); });
  EXPECT_EQ(outcome_word(outcome), "pasted");
  EXPECT_EQ(window.text(), L"alpha BETA! gamma");
  EXPECT_EQ(clipboard_text(), L"what the user copied");
  EXPECT_TRUE(reports.empty());
}

TEST(ReplaceWin32, AnOwnedDialogInFrontLeavesTheAnswerOnTheClipboard) {
  EditWindow window;
  put_text(L"what the user copied");
  // Without WS_CHILD the parent argument names an owner, so this is a separate top-level window
  // that stays above the frame.
  HWND dialog = CreateWindowExW(0, L"STATIC", L"A dialog", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 40, 40, 200, 80,
                                window.frame, nullptr, GetModuleHandleW(nullptr), nullptr);
  Player player;
  player.paste_target.set(PasteTarget{reinterpret_cast<os::WindowHandle>(window.frame),
                                      reinterpret_cast<os::WindowHandle>(window.edit), YesNo::Yes});
  const auto outcome = pumping([&] { return replace_selection(player, services(), "BETA!", std::nullopt); });
  DestroyWindow(dialog);
  // With nothing pasted, the control keeps its text and the answer takes the place of the user's
  // text on the clipboard.
  EXPECT_EQ(outcome_word(outcome), "copied");
  EXPECT_EQ(window.text(), L"alpha beta gamma");
  EXPECT_EQ(clipboard_text(), L"BETA!");
}

}  // namespace
}  // namespace corvanth
