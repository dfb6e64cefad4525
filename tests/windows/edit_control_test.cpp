// The edit-control read against EDIT and RICHEDIT20W controls of another
// process (the edit-host program): window messages through
// SendMessageTimeoutW, password controls stopping the read, read-only ones
// not writable, RichEdit's positions, a program that does not answer, and
// the whole read_selection reading a control without touching the clipboard.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "edit_host.h"
#include "os/accessibility.h"
#include "os/edit_controls.h"
#include "selection/copy_fallback.h"
#include "selection/edit_control.h"
#include "selection/quiet_readers.h"
#include "selection/selection.h"

namespace corvanth::selection {
namespace {

using wintest::EditHost;

os::WindowHandle handle(HWND window) { return reinterpret_cast<os::WindowHandle>(window); }

// The text edit-host puts in its control: "one\r\ntwo\r\nthree words".
constexpr DWORD kThreeStart = 10, kThreeEnd = 15;  // in UTF-16 units

ReadAnswer read(const EditHost& host) {
  return edit_control_selection(os::system_edit_controls(), handle(host.window));
}

TEST(EditControlWin32, ReadsThePlainEditsSelectionInAnotherProgram) {
  EditHost host(L"EDIT", ES_MULTILINE, kThreeStart, kThreeEnd);
  ASSERT_NE(host.control, nullptr);
  EXPECT_EQ(os::system_edit_controls().focused_control(handle(host.window)), handle(host.control));
  EXPECT_EQ(read(host), ReadAnswer::found("three", YesNo::Yes));

  EditHost backwards(L"EDIT", ES_MULTILINE, kThreeEnd, kThreeStart);
  EXPECT_EQ(read(backwards), ReadAnswer::found("three", YesNo::Yes));

  EditHost across(L"EDIT", ES_MULTILINE, 2, 7);  // a plain control's positions are units
  EXPECT_EQ(read(across), ReadAnswer::found("e\r\ntw", YesNo::Yes));
}

TEST(EditControlWin32, AReadOnlyEditIsNotWritable) {
  EditHost host(L"EDIT", ES_MULTILINE | ES_READONLY, kThreeStart, kThreeEnd);
  ASSERT_NE(host.control, nullptr);
  EXPECT_EQ(read(host), ReadAnswer::found("three", YesNo::No));
}

TEST(EditControlWin32, PasswordEditsStopTheRead) {
  EditHost by_style(L"EDIT", ES_PASSWORD, 0, 3);
  ASSERT_NE(by_style.control, nullptr);
  EXPECT_EQ(read(by_style), ReadAnswer::stop());
  EditHost by_char(L"EDIT", 0, 0, 3, 0, L'*');
  ASSERT_NE(by_char.control, nullptr);
  EXPECT_EQ(read(by_char), ReadAnswer::stop());
}

TEST(EditControlWin32, ARichEditCountsEachLineBreakAsOnePosition) {
  // "one\r" and "two\r" are four positions each in RichEdit 2.0.
  EditHost host(L"RICHEDIT20W", ES_MULTILINE, 8, 13);
  ASSERT_NE(host.control, nullptr);
  EXPECT_EQ(edit_class_kind("RichEdit20W"), EditKind::RichEdit);
  EXPECT_EQ(read(host), ReadAnswer::found("three", YesNo::Yes));
}

TEST(EditControlWin32, AProgramThatDoesNotAnswerIsNotWaitedFor) {
  // The host stops answering for 3 s; the password question goes
  // unanswered within its 400 ms, which stops the read.
  EditHost host(L"EDIT", ES_MULTILINE, kThreeStart, kThreeEnd, 3000);
  ASSERT_NE(host.control, nullptr);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(read(host), ReadAnswer::stop());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  std::printf("edit-control read of a stalled program: %lld ms\n", static_cast<long long>(took.count()));
}

TEST(EditControlWin32, TheWholeTextOfTheLargestEditForAsk) {
  EditHost host(L"EDIT", ES_MULTILINE, 0, 0);
  ASSERT_NE(host.control, nullptr);
  // The control covers most of the window's client area.
  EXPECT_EQ(edit_control_text(os::system_edit_controls(), handle(host.window), kAskEditTextLimit,
                              ask_accepts_edit_area),
            "one\r\ntwo\r\nthree words");
  EditHost password(L"EDIT", ES_PASSWORD, 0, 0);
  EXPECT_EQ(edit_control_text(os::system_edit_controls(), handle(password.window), kAskEditTextLimit,
                              ask_accepts_edit_area),
            std::nullopt);
}

TEST(ReadSelectionWin32, ReadsAnEditControlOfAnotherProgramWithoutTheClipboard) {
  EditHost host(L"EDIT", ES_MULTILINE, kThreeStart, kThreeEnd);
  ASSERT_NE(host.control, nullptr);
  // The host brought itself to the front; wait for Wine to agree (bounded).
  for (int i = 0; i < 100 && GetForegroundWindow() != host.window; ++i) Sleep(20);
  ASSERT_EQ(GetForegroundWindow(), host.window);
  const DWORD clipboard_before = GetClipboardSequenceNumber();
  QuietReaders readers(os::system_accessibility(), os::system_edit_controls(), os::steady_clock());
  const auto result = read_selection(
      {os::system_desktop(), os::system_clipboard(), os::system_keyboard(), os::steady_clock(), readers, nullptr}, true,
      true, false);
  ASSERT_TRUE(std::holds_alternative<Selection>(result));
  const auto& s = std::get<Selection>(result);
  EXPECT_EQ(s.text, "three");
  EXPECT_EQ(s.editable, YesNo::Yes);
  EXPECT_EQ(s.app, "edit-host");
  EXPECT_EQ(GetClipboardSequenceNumber(), clipboard_before);
}

// The quiet read and the copy agree on another program's control; the
// medians of 20 of each are printed for the record.
TEST(ReadSelectionWin32, TheQuietReadAndTheCopyAgree) {
  EditHost host(L"EDIT", ES_MULTILINE, kThreeStart, kThreeEnd);
  ASSERT_NE(host.control, nullptr);
  for (int i = 0; i < 100 && GetForegroundWindow() != host.window; ++i) Sleep(20);
  ASSERT_EQ(GetForegroundWindow(), host.window);
  DWORD process = 0;
  GetWindowThreadProcessId(host.window, &process);
  auto median_of_20 = [](auto read) {
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
      const auto began = std::chrono::steady_clock::now();
      read();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    }
    std::sort(ms.begin(), ms.end());
    return (ms[9] + ms[10]) / 2;
  };
  const double quiet = median_of_20([&] {
    EXPECT_EQ(edit_control_selection(os::system_edit_controls(), handle(host.window)).text, "three");
  });
  const double copied = median_of_20([&] {
    const auto text = copy_fallback({os::system_clipboard(), os::system_keyboard(), os::steady_clock(), nullptr},
                                    {process, false});
    ASSERT_TRUE(std::holds_alternative<std::string>(text));
    EXPECT_EQ(std::get<std::string>(text), "three");
  });
  std::printf("another program's EDIT selection, median of 20: edit-control read %.2f ms, copy fallback %.2f ms\n",
              quiet, copied);
}

}  // namespace
}  // namespace corvanth::selection
