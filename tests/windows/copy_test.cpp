// Reading by copying against a real EDIT control: Ctrl+C goes in through
// SendInput with the input marker, the selected text comes back, and so
// does the user's clipboard.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clipboard_tools.h"
#include "os/clipboard.h"
#include "os/clock.h"
#include "os/foreground.h"
#include "os/input.h"
#include "selection/copy_fallback.h"
#include "selection/selection.h"

namespace corvanth::selection {
namespace {

std::atomic<int> marked_keys{0};
std::atomic<int> unmarked_keys{0};

LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    (key->dwExtraInfo == os::kInputMarker ? marked_keys : unmarked_keys)++;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

std::vector<std::pair<std::string, std::string>> reports;
void record(std::string_view code, std::string_view message) { reports.emplace_back(code, message); }

// A top-level window holding an EDIT control with "alpha beta gamma", of
// which "beta" is selected and focused.
struct EditWindow {
  HWND frame = nullptr;
  HWND edit = nullptr;
  EditWindow() {
    frame = CreateWindowExW(0, L"STATIC", L"Copy test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 120, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    edit = CreateWindowExW(0, L"EDIT", L"alpha beta gamma", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 5, 5, 250, 24,
                           frame, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(frame);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 6, 10);
  }
  ~EditWindow() { DestroyWindow(frame); }
};

using wine_test::clipboard_text;
using wine_test::pumping;
using wine_test::put_text;

TEST(CopyFallbackWin32, ReadsTheEditControlsSelectionAndPutsTheClipboardBack) {
  EditWindow window;
  put_text(L"what the user copied");
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, GetModuleHandleW(nullptr), 0);
  marked_keys = 0;
  unmarked_keys = 0;
  reports.clear();
  const auto result = pumping([&] {
    return copy_fallback({os::system_clipboard(), os::system_keyboard(), os::steady_clock(), record},
                         {GetCurrentProcessId(), false});
  });
  UnhookWindowsHookEx(hook);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "beta");
  EXPECT_EQ(clipboard_text(), L"what the user copied");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(marked_keys.load(), 4);  // Ctrl and C, down and up, all tagged
  EXPECT_EQ(unmarked_keys.load(), 0);
}

// Every format on the clipboard as (format, bytes), in enumeration order.
std::vector<std::pair<UINT, std::string>> every_format() {
  std::vector<std::pair<UINT, std::string>> out;
  if (!OpenClipboard(nullptr)) return out;
  for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
    std::string bytes;
    if (format != CF_BITMAP && format != CF_ENHMETAFILE && format != CF_PALETTE && format != CF_METAFILEPICT) {
      if (HANDLE handle = GetClipboardData(format)) {
        const SIZE_T size = GlobalSize(handle);
        if (const void* data = GlobalLock(handle)) {
          bytes.assign(static_cast<const char*>(data), size);
          GlobalUnlock(handle);
        }
      }
    }
    out.emplace_back(format, std::move(bytes));
  }
  CloseClipboard();
  return out;
}

// A clipboard nobody touched is left exactly as it was: every format (a
// private one the snapshot does not save among them), no markers added, and
// no write at all (the sequence number stays).
TEST(CopyFallbackWin32, WindowThatIgnoresCtrlCLeavesTheClipboardAsItWas) {
  HWND frame = CreateWindowExW(0, L"STATIC", L"Deaf", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 80, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(frame);
  put_text(L"kept");
  ASSERT_TRUE(OpenClipboard(nullptr));
  const UINT custom = RegisterClipboardFormatW(L"Corvanth Test Custom");
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(block), "abc", 3);
  GlobalUnlock(block);
  SetClipboardData(custom, block);
  HGLOBAL owned = GlobalAlloc(GMEM_MOVEABLE, 2);
  std::memcpy(GlobalLock(owned), "zz", 2);
  GlobalUnlock(owned);
  SetClipboardData(CF_PRIVATEFIRST + 3, owned);
  CloseClipboard();
  const auto before = every_format();
  const DWORD sequence = GetClipboardSequenceNumber();
  const auto result = pumping([&] {
    return copy_fallback({os::system_clipboard(), os::system_keyboard(), os::steady_clock(), record}, {0, false});
  });
  DestroyWindow(frame);
  EXPECT_EQ(std::get<CaptureProblem>(result), CaptureProblem::Nothing);
  EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
  EXPECT_EQ(every_format(), before);
  EXPECT_EQ(clipboard_text(), L"kept");
}

// This test program's name starts with "corvanth", so its windows count as
// Corvanth's own, where no copy key is ever sent: nothing is read and the
// clipboard keeps what it held.
TEST(ReadSelectionWin32, ReadByShortcutInOurOwnProgramsWindowSendsNoCopyKey) {
  EditWindow window;
  put_text(L"mine");
  NoQuietReaders readers;
  const auto result = pumping([&] {
    return read_selection({os::system_desktop(), os::system_clipboard(), os::system_keyboard(), os::steady_clock(),
                           readers, record},
                          true, true, false);
  });
  if (const auto* s = std::get_if<Selection>(&result)) {
    EXPECT_EQ(s->text, "");
    EXPECT_EQ(s->app, "corvanth-windows-tests");
  }
  EXPECT_EQ(clipboard_text(), L"mine");
}

}  // namespace
}  // namespace corvanth::selection
