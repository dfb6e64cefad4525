#pragma once
// An in-memory clipboard with Windows' rules (or X11's, for the text's
// encoding), for tests. Each format can be
// made slow (reading it moves the fake clock on), unreadable, or larger than
// its bytes (a declared size, so a budget test needs no huge buffer until
// something really reads it). Every call is recorded.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/clipboard.h"
#include "fakes/fake_clock.h"

namespace corvanth::os::fake {

struct FakeFormat {
  ClipboardFormat format = 0;
  std::string name;
  std::string data;
  std::optional<std::size_t> size;  // declared size; data is filled to it when read
  std::chrono::milliseconds read_delay{0};
  bool unreadable = false;
};

// Text as a CF_UNICODETEXT block holds it: UTF-16LE ended by a zero unit.
std::string unicode_text(std::u16string_view text);

class FakeClipboard final : public Clipboard {
 public:
  explicit FakeClipboard(FakeClock& clock) : clock_(clock) {}

  ClipboardRules rules() const override { return rules_as; }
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
  std::uint32_t sequence_number() override { return sequence_; }
  bool is_format_available(ClipboardFormat format) override;
  ClipboardFormat text_format() const override { return 13; }
  std::optional<std::uint32_t> owner_process() override { return owner_; }
  void keep_restored(std::uint32_t process, std::chrono::milliseconds grace) override {
    kept_for.push_back({process, grace});
  }
  void keep_restored_from_retakes(std::uint32_t process, std::uint64_t window, std::string copied, bool whole,
                                  std::chrono::milliseconds after_focus) override {
    retakes_kept.push_back({process, window, std::move(copied), whole, after_focus});
  }
  std::vector<std::pair<std::string, std::string>> private_markers() const override;
  bool fetched_by(std::uint32_t process) override {
    fetch_asks.push_back(process);
    return fetched && fetched(process);
  }
  void limit_reads(std::optional<std::chrono::milliseconds> total) override { read_limits.push_back(total); }
  void name_protocol_targets(std::vector<ClipboardFormat> targets) override {
    std::string call = "name";
    for (const ClipboardFormat target : targets) call += " " + std::to_string(target);
    calls.push_back(call);
  }

  // Test controls.
  // The rules the fake plays by (its text format stays 13 either way).
  ClipboardRules rules_as = ClipboardRules::Windows;
  // Another program writes: the contents are replaced and the sequence moves.
  void put(std::vector<FakeFormat> contents, std::uint32_t owner = 4242);
  // The next `attempts` opens fail (another program holds the clipboard).
  int busy_opens = 0;
  bool always_busy = false;
  int opens_allowed = -1;  // successful opens left; -1 without limit
  bool refuse_writes = false;
  int opens = 0;
  bool is_open() const { return open_; }

  std::vector<FakeFormat> contents;
  std::vector<std::string> calls;  // "open", "close", "read 13", "empty", "set 13", "name 300 302", ...
  struct Kept {
    std::uint32_t process;
    std::chrono::milliseconds grace;
  };
  std::vector<Kept> kept_for;
  struct KeptFromRetakes {
    std::uint32_t process;
    std::uint64_t window;
    std::string copied;
    bool whole;
    std::chrono::milliseconds after_focus;
  };
  std::vector<KeptFromRetakes> retakes_kept;
  // Whether a paste target fetched what was written; empty: never.
  std::function<bool(std::uint32_t process)> fetched;
  std::vector<std::uint32_t> fetch_asks;
  std::vector<std::optional<std::chrono::milliseconds>> read_limits;  // each limit_reads call

 private:
  // Both reads: `whole` refuses a block over `limit`; otherwise its start is taken.
  ClipboardRead read_start(ClipboardFormat format, std::size_t limit, bool whole);
  FakeFormat* find(ClipboardFormat format);

  FakeClock& clock_;
  bool open_ = false;
  std::uint32_t sequence_ = 1;
  std::optional<std::uint32_t> owner_;
  ClipboardFormat next_registered_ = 0xC000;
  std::vector<std::pair<std::string, ClipboardFormat>> registered_;
};

}  // namespace corvanth::os::fake
