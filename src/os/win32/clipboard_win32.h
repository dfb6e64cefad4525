#pragma once
// The Win32 clipboard behind the clipboard interface: global memory blocks,
// enhanced metafiles, registered format names and the sequence number.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "os/clipboard.h"

namespace corvanth::os::win32 {

class Win32Clipboard final : public Clipboard {
 public:
  Win32Clipboard() = default;
  ~Win32Clipboard() override;
  Win32Clipboard(const Win32Clipboard&) = delete;
  Win32Clipboard& operator=(const Win32Clipboard&) = delete;

  ClipboardRules rules() const override { return ClipboardRules::Windows; }
  bool try_open() override;
  void close() override;
  std::vector<std::pair<ClipboardFormat, std::string>> formats() override;
  ClipboardRead read_bytes(ClipboardFormat format, std::size_t budget) override;
  ClipboardRead read_prefix(ClipboardFormat format, std::size_t max) override;
  ClipboardRead read_enhanced_metafile(std::size_t budget) override;
  bool empty() override;
  bool set_bytes(ClipboardFormat format, std::string_view bytes) override;
  bool set_enhanced_metafile(std::string_view bits) override;
  std::optional<ClipboardFormat> register_format(std::string_view name) override;
  std::uint32_t sequence_number() override { return GetClipboardSequenceNumber(); }
  bool is_format_available(ClipboardFormat format) override { return IsClipboardFormatAvailable(format) != 0; }
  ClipboardFormat text_format() const override { return CF_UNICODETEXT; }
  std::optional<std::uint32_t> owner_process() override;
  void keep_restored(std::uint32_t process, std::chrono::milliseconds grace) override;
  std::vector<std::pair<std::string, std::string>> private_markers() const override;

 private:
  // Both reads: `whole` refuses a block over `limit`; otherwise its start is taken.
  ClipboardRead read_start(ClipboardFormat format, std::size_t limit, bool whole);
  struct Written {
    ClipboardFormat format;
    bool metafile;
    std::string bytes;
  };
  void stop_guard();
  void guard(std::uint32_t process, std::chrono::steady_clock::time_point until, DWORD sequence);
  // Writes what the last restore wrote, once more. The clipboard is closed.
  void rewrite();

  std::mutex written_lock_;
  std::vector<Written> written_;  // since the last empty(), for the guard
  std::atomic<bool> guard_stop_{false};
  std::thread guard_thread_;
};

}  // namespace corvanth::os::win32
