#include "os/win32/clipboard_win32.h"

#include <algorithm>
#include <cstring>

#include "os/win32/wide.h"

namespace corvanth::os::win32 {

namespace {

// One global memory block holding `bytes` (one byte 0 when empty); null on failure.
HGLOBAL block_of(std::string_view bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
  if (!block) return nullptr;
  void* memory = GlobalLock(block);
  if (!memory) {
    GlobalFree(block);
    return nullptr;
  }
  if (bytes.empty()) {
    static_cast<char*>(memory)[0] = 0;
  } else {
    std::memcpy(memory, bytes.data(), bytes.size());
  }
  GlobalUnlock(block);  // a failed unlock changes nothing we rely on
  return block;
}

bool put_block(ClipboardFormat format, std::string_view bytes) {
  HGLOBAL block = block_of(bytes);
  if (!block) return false;
  if (!SetClipboardData(format, block)) {
    GlobalFree(block);
    return false;
  }
  return true;  // the block belongs to the clipboard now
}

bool put_metafile(std::string_view bits) {
  HENHMETAFILE metafile = SetEnhMetaFileBits(static_cast<UINT>(bits.size()), reinterpret_cast<const BYTE*>(bits.data()));
  if (!metafile) return false;
  if (!SetClipboardData(CF_ENHMETAFILE, metafile)) {
    DeleteEnhMetaFile(metafile);
    return false;
  }
  return true;
}

}  // namespace

Win32Clipboard::~Win32Clipboard() { stop_guard(); }

bool Win32Clipboard::try_open() {
  stop_guard();  // a new operation ends the previous one's guard
  return OpenClipboard(nullptr) != 0;
}

void Win32Clipboard::close() { CloseClipboard(); }

std::vector<std::pair<ClipboardFormat, std::string>> Win32Clipboard::formats() {
  std::vector<std::pair<ClipboardFormat, std::string>> out;
  wchar_t name[256];
  for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
    std::memset(name, 0, sizeof name);
    const int units = GetClipboardFormatNameW(format, name, 256);
    out.emplace_back(format, units > 0 ? to_utf8({name, static_cast<std::size_t>(units)}) : std::string());
  }
  return out;
}

ClipboardRead Win32Clipboard::read_bytes(ClipboardFormat format, std::size_t budget) {
  return read_start(format, budget, true);
}

ClipboardRead Win32Clipboard::read_prefix(ClipboardFormat format, std::size_t max) {
  return read_start(format, max, false);
}

// The block is already in our address space: only what is taken is copied.
// `whole`: a block over `limit` is refused; otherwise its start is taken.
ClipboardRead Win32Clipboard::read_start(ClipboardFormat format, std::size_t limit, bool whole) {
  HANDLE handle = GetClipboardData(format);
  if (!handle) return {};
  const SIZE_T size = GlobalSize(handle);
  if (size == 0) return {};
  const void* memory = GlobalLock(handle);
  if (!memory) return {};
  ClipboardRead read;
  if (whole && size > limit) {
    read.outcome = ClipboardRead::Outcome::OverBudget;
  } else {
    const std::size_t taken = std::min<std::size_t>(size, limit);
    read.outcome = ClipboardRead::Outcome::Read;
    read.bytes.assign(static_cast<const char*>(memory), taken);
    read.cost = taken;
    read.longer = taken < size;
  }
  GlobalUnlock(handle);
  return read;
}

ClipboardRead Win32Clipboard::read_enhanced_metafile(std::size_t budget) {
  auto metafile = static_cast<HENHMETAFILE>(GetClipboardData(CF_ENHMETAFILE));
  if (!metafile) return {};
  const UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
  if (size == 0) return {};
  if (size > budget) return {ClipboardRead::Outcome::OverBudget, {}, 0};
  std::string bits(size, '\0');
  if (GetEnhMetaFileBits(metafile, size, reinterpret_cast<BYTE*>(bits.data())) != size) {
    return {ClipboardRead::Outcome::Missing, {}, size};
  }
  return {ClipboardRead::Outcome::Read, std::move(bits), size};
}

bool Win32Clipboard::empty() {
  {
    std::lock_guard lock(written_lock_);
    written_.clear();
  }
  return EmptyClipboard() != 0;
}

bool Win32Clipboard::set_bytes(ClipboardFormat format, std::string_view bytes) {
  {
    std::lock_guard lock(written_lock_);
    written_.push_back({format, false, std::string(bytes)});
  }
  return put_block(format, bytes);
}

bool Win32Clipboard::set_enhanced_metafile(std::string_view bits) {
  {
    std::lock_guard lock(written_lock_);
    written_.push_back({CF_ENHMETAFILE, true, std::string(bits)});
  }
  return put_metafile(bits);
}

std::optional<ClipboardFormat> Win32Clipboard::register_format(std::string_view name) {
  const UINT format = RegisterClipboardFormatW(to_wide(name).c_str());
  if (format == 0) return std::nullopt;
  return format;
}

std::optional<std::uint32_t> Win32Clipboard::owner_process() {
  HWND owner = GetClipboardOwner();
  if (!owner) return std::nullopt;
  DWORD pid = 0;
  GetWindowThreadProcessId(owner, &pid);
  if (pid == 0) return std::nullopt;
  return pid;
}

std::vector<std::pair<std::string, std::string>> Win32Clipboard::private_markers() const {
  // Keep what we write out of clipboard history and cloud clipboard sync.
  const std::string zeros(4, '\0');
  return {{"ExcludeClipboardContentFromMonitorProcessing", zeros},
          {"CanIncludeInClipboardHistory", zeros},
          {"CanUploadToCloudClipboard", zeros}};
}

void Win32Clipboard::stop_guard() {
  if (!guard_thread_.joinable()) return;
  guard_stop_ = true;
  guard_thread_.join();
}

void Win32Clipboard::keep_restored(std::uint32_t process, std::chrono::milliseconds grace) {
  stop_guard();
  guard_stop_ = false;
  const DWORD sequence = GetClipboardSequenceNumber();
  guard_thread_ = std::thread([this, process, until = std::chrono::steady_clock::now() + grace, sequence] {
    guard(process, until, sequence);
  });
}

// Watches the sequence number until the guard ends; a change made by the
// application that was asked to copy is undone once.
void Win32Clipboard::guard(std::uint32_t process, std::chrono::steady_clock::time_point until, DWORD sequence) {
  LASTINPUTINFO input{sizeof(LASTINPUTINFO), 0};
  const bool input_known = GetLastInputInfo(&input) != 0;
  const DWORD input_at_start = input.dwTime;
  while (!guard_stop_ && std::chrono::steady_clock::now() < until) {
    // Input since the restore may be the user's own copy in that
    // application: theirs wins, the guard stands down.
    if (input_known && GetLastInputInfo(&input) && input.dwTime != input_at_start) return;
    if (GetClipboardSequenceNumber() != sequence) {
      if (owner_process() == process) rewrite();
      return;
    }
    Sleep(5);
  }
}

void Win32Clipboard::rewrite() {
  std::vector<Written> again;
  {
    std::lock_guard lock(written_lock_);
    again = written_;
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      for (const auto& w : again) {
        if (w.metafile) {
          put_metafile(w.bytes);
        } else {
          put_block(w.format, w.bytes);
        }
      }
      CloseClipboard();
      return;
    }
    Sleep(20);
  }
}

}  // namespace corvanth::os::win32

namespace corvanth::os {

Clipboard& system_clipboard() {
  static win32::Win32Clipboard clipboard;
  return clipboard;
}

}  // namespace corvanth::os
