#pragma once
// Clipboard and message-loop helpers for the Wine tests that play the user
// and the application on this program's own thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>

namespace corvanth::wine_test {

// Runs `work` on another thread while this one pumps messages, as the
// program's task thread does while the application's own thread answers.
template <class Work>
auto pumping(Work work) {
  auto result = std::async(std::launch::async, work);
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return result.get();
}

inline void put_text(const wchar_t* text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  std::memcpy(GlobalLock(block), text, bytes);
  GlobalUnlock(block);
  SetClipboardData(CF_UNICODETEXT, block);
  CloseClipboard();
}

inline std::wstring clipboard_text() {
  std::wstring out;
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE handle = GetClipboardData(CF_UNICODETEXT)) {
    out = static_cast<const wchar_t*>(GlobalLock(handle));
    GlobalUnlock(handle);
  }
  CloseClipboard();
  return out;
}

}  // namespace corvanth::wine_test
