// The clipboard set aside and put back against Wine's real clipboard: global
// memory blocks, registered formats, a bitmap and an enhanced metafile.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "os/clipboard.h"
#include "os/clock.h"
#include "selection/clipboard_snapshot.h"
#include "selection/copy_fallback.h"

namespace corvanth::selection {
namespace {

// Puts formats on the clipboard the way another program would.
void put(const std::vector<std::pair<UINT, std::string>>& formats, HENHMETAFILE metafile = nullptr) {
  // A failed ASSERT returns from this helper only. The calling test is marked as failed but
  // carries on.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  for (const auto& [format, bytes] : formats) {
    // SetClipboardData wants a movable block. Once it succeeds the system owns the block, so it is
    // not freed here.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    ASSERT_TRUE(SetClipboardData(format, block)) << format;
  }
  // The metafile passes to the system in the same way, so the caller must not delete it
  // afterwards.
  if (metafile) {
    ASSERT_TRUE(SetClipboardData(CF_ENHMETAFILE, metafile));
  }
  CloseClipboard();
}

// Returns a copy of the format's whole block, or an empty string if the format is absent.
// GlobalSize may report more than was asked for at allocation, which is why callers compare only
// the leading bytes.
std::string block(UINT format) {
  EXPECT_TRUE(OpenClipboard(nullptr));
  std::string out;
  // The handle stays the clipboard's property, so its bytes are copied before the clipboard is
  // closed and the handle is not freed.
  if (HANDLE handle = GetClipboardData(format)) {
    const auto* memory = static_cast<const char*>(GlobalLock(handle));
    out.assign(memory, GlobalSize(handle));
    GlobalUnlock(handle);
  }
  CloseClipboard();
  return out;
}

std::string utf16(const wchar_t* text) {
  // The added 1 takes in the ending zero that CF_UNICODETEXT requires: "short" becomes 6 units, 12
  // bytes.
  return std::string(reinterpret_cast<const char*>(text), (wcslen(text) + 1) * sizeof(wchar_t));
}

// A 2x2 32-bit bottom-up DIB.
std::string small_dib() {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = 2;
  header.biHeight = 2;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  // Two rows of two 4-byte pixels, the bottom row first. Each row is 8 bytes and so needs no
  // padding to a multiple of four; with the 40-byte header the block is 56 bytes.
  const std::uint32_t pixels[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
  out.append(reinterpret_cast<const char*>(pixels), sizeof pixels);
  return out;
}

TEST(Win32Clipboard, SnapshotAndRestoreKeepEveryFormatByteForByte) {
  auto& clipboard = os::system_clipboard();
  auto& clock = os::steady_clock();
  const UINT html = RegisterClipboardFormatW(L"HTML Format");
  const UINT mine = RegisterClipboardFormatW(L"Corvanth Test Private");
  const std::string text = utf16(L"user's text \u00e9");
  const std::string html_bytes = "Version:0.9\r\nStartHTML:0\r\n<b>x</b>";
  const std::string private_bytes("\x01\x00\x02\xff", 4);
  const std::string dib = small_dib();
  put({{CF_UNICODETEXT, text}, {html, html_bytes}, {mine, private_bytes}, {CF_DIB, dib}});

  // Held until the test ends, so it spans both snapshots and the restore between them.
  std::lock_guard lock(CLIPBOARD_LOCK);
  auto first = snapshot_clipboard(clipboard, clock, true);
  ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(first));
  const auto& saved = std::get<ClipboardSnapshot>(first);
  std::vector<ClipboardFormat> formats;
  for (const auto& e : saved.entries) formats.push_back(e.format);
  for (UINT f : {UINT(CF_UNICODETEXT), html, mine, UINT(CF_DIB)}) {
    EXPECT_NE(std::find(formats.begin(), formats.end(), f), formats.end()) << f;
  }
  // Windows offers CF_BITMAP by itself whenever CF_DIB is present. The snapshot must keep the DIB
  // alone and not save the same picture twice.
  EXPECT_EQ(std::count(formats.begin(), formats.end(), CF_BITMAP), 0);

  // Emptying the clipboard here drops all the saved formats, so whatever is found below can only
  // come from the restore.
  put({{CF_UNICODETEXT, utf16(L"the copy")}});
  ASSERT_TRUE(restore_clipboard(clipboard, clock, saved));

  EXPECT_EQ(block(CF_UNICODETEXT).substr(0, text.size()), text);
  EXPECT_EQ(block(html).substr(0, html_bytes.size()), html_bytes);
  EXPECT_EQ(block(mine).substr(0, private_bytes.size()), private_bytes);
  EXPECT_EQ(block(CF_DIB).substr(0, dib.size()), dib);
  for (const wchar_t* marker : {L"ExcludeClipboardContentFromMonitorProcessing", L"CanIncludeInClipboardHistory",
                                L"CanUploadToCloudClipboard"}) {
    // A restore of saved content adds these three formats, each starting with four zero bytes. For
    // the history and cloud formats a zero DWORD tells Windows to keep the content out.
    EXPECT_EQ(block(RegisterClipboardFormatW(marker)).substr(0, 4), std::string(4, '\0'));
  }
  // Taken again, the restored clipboard saves to the same blocks.
  auto second = snapshot_clipboard(clipboard, clock, true);
  ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(second));
  for (const auto& entry : saved.entries) {
    const auto& again = std::get<ClipboardSnapshot>(second).entries;
    // Entries are matched by format, not by position, and formats found only in the second
    // snapshot, such as the markers, do not fail the test.
    auto it = std::find_if(again.begin(), again.end(), [&](const ClipboardEntry& e) { return e.format == entry.format; });
    ASSERT_NE(it, again.end()) << entry.format;
    EXPECT_EQ(it->data, entry.data) << entry.format;
  }
}

TEST(Win32Clipboard, EnhancedMetafileComesBackWithTheSameBits) {
  // With no file name the metafile is recorded in memory, and closing the device context yields
  // its handle.
  HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  Rectangle(dc, 1, 1, 40, 30);
  HENHMETAFILE metafile = CloseEnhMetaFile(dc);
  // The first call returns the size and the second fills the buffer. Both come before put, which
  // gives the handle away.
  const UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
  std::string bits(size, '\0');
  GetEnhMetaFileBits(metafile, size, reinterpret_cast<BYTE*>(bits.data()));
  put({}, metafile);

  auto& clipboard = os::system_clipboard();
  auto snapshot = snapshot_clipboard(clipboard, os::steady_clock(), true);
  ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(snapshot));
  put({{CF_UNICODETEXT, utf16(L"other")}});
  ASSERT_TRUE(restore_clipboard(clipboard, os::steady_clock(), std::get<ClipboardSnapshot>(snapshot)));

  ASSERT_TRUE(OpenClipboard(nullptr));
  auto restored = static_cast<HENHMETAFILE>(GetClipboardData(CF_ENHMETAFILE));
  ASSERT_NE(restored, nullptr);
  // The bits are fetched while the clipboard is still open, as the handle belongs to it.
  std::string again(GetEnhMetaFileBits(restored, 0, nullptr), '\0');
  GetEnhMetaFileBits(restored, static_cast<UINT>(again.size()), reinterpret_cast<BYTE*>(again.data()));
  CloseClipboard();
  EXPECT_EQ(again, bits);
}

TEST(Win32Clipboard, EmptyClipboardGetsNoMarkers) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  auto& clipboard = os::system_clipboard();
  auto snapshot = snapshot_clipboard(clipboard, os::steady_clock(), true);
  ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(snapshot));
  EXPECT_TRUE(std::get<ClipboardSnapshot>(snapshot).entries.empty());
  // Something must be on the clipboard before the restore, or a restore that did nothing would
  // pass as well.
  put({{CF_UNICODETEXT, utf16(L"the copy")}});
  ASSERT_TRUE(restore_clipboard(clipboard, os::steady_clock(), {}));
  // A count of zero shows both that the text was cleared and that no marker formats were added for
  // an empty snapshot.
  EXPECT_EQ(CountClipboardFormats(), 0);
}

TEST(Win32Clipboard, ClipboardHeldByAnotherThreadIsBusy) {
  // Another thread keeps the clipboard open past the ten attempts.
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    // The window is made and destroyed on the holder's own thread, since DestroyWindow works only
    // for the thread that created the window.
    HWND owner = CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    OpenClipboard(owner);
    SetEvent(opened);
    WaitForSingleObject(release, 5000);
    CloseClipboard();
    DestroyWindow(owner);
  });
  // Without this wait the snapshot could run before the other thread has the clipboard open. The
  // time limits on both waits keep a failure on one side from hanging the other.
  WaitForSingleObject(opened, 5000);
  auto& clipboard = os::system_clipboard();
  const auto snapshot = snapshot_clipboard(clipboard, os::steady_clock(), true);
  EXPECT_TRUE(std::holds_alternative<CaptureProblem>(snapshot) &&
              std::get<CaptureProblem>(snapshot) == CaptureProblem::Nothing);
  // The snapshot passed in has one entry, so there is something to write, and false reports that
  // the clipboard could not be had.
  EXPECT_FALSE(restore_clipboard(clipboard, os::steady_clock(), {{{CF_UNICODETEXT, FormatKind::Bytes, "x"}}}));
  // Must come before the join, which would otherwise last until the holder's five-second wait runs
  // out.
  SetEvent(release);
  holder.join();
  CloseHandle(opened);
  CloseHandle(release);
}

// The copy path's read of the text's start, against Wine's real blocks:
// shorter, exactly as long, longer, and a surrogate pair at the cut.
TEST(Win32Clipboard, TextPrefixIsTheStartOfTheLockedBlock) {
  auto& clipboard = os::system_clipboard();
  // keep counts bytes, two for each UTF-16 unit. With 8, "abc" and its zero fit exactly and longer
  // stays false, while "abcdefgh" is cut to "abcd". In the last case the fourth unit is the first
  // half of a surrogate pair: raw still holds it, but the decoded text drops it and ends at "abc".
  const struct {
    const wchar_t* text;
    std::size_t keep;
    std::string raw;
    bool longer;
    std::string decoded;
  } cases[] = {
      {L"short", 64, utf16(L"short"), false, "short"},
      {L"abc", 8, utf16(L"abc"), false, "abc"},  // 6 bytes and the ending zero
      {L"abcdefgh", 8, utf16(L"abcd").substr(0, 8), true, "abcd"},
      {L"abc\U0001F600x", 8, utf16(L"abc\U0001F600x").substr(0, 8), true, "abc"},
  };
  for (const auto& c : cases) {
    put({{CF_UNICODETEXT, utf16(c.text)}});
    // Both reads share one opening, and the clipboard is closed before the checks so that the next
    // round's put can open it.
    ASSERT_TRUE(clipboard.try_open());
    const auto read = clipboard.read_prefix(CF_UNICODETEXT, c.keep);
    const auto text = read_copied_text(clipboard, c.keep);
    clipboard.close();
    EXPECT_EQ(read.outcome, os::ClipboardRead::Outcome::Read) << c.keep;
    EXPECT_EQ(read.bytes, c.raw) << c.keep;
    EXPECT_EQ(read.longer, c.longer) << c.keep;
    EXPECT_EQ(text, c.decoded) << c.keep;
  }
}

}  // namespace
}  // namespace corvanth::selection
