/*
 * Plays the clipboard from a plain list of formats that the test can also change directly. Calls
 * that open, close, read, empty or write are recorded before their outcome is decided, so a
 * refused attempt shows up in the calls too. Both byte reads share one path, which spends the
 * format's delay on the fake clock. Emptying, writing and an outside program's put move the
 * sequence number, which lets code under test notice a change.
 */
#include "fakes/fake_clipboard.h"

#include <algorithm>

namespace corvanth::os::fake {

// Each unit goes out low byte first, whatever the host's byte order, so u"A" becomes the bytes 41
// 00 00 00, the last two being the ending zero unit.
std::string unicode_text(std::u16string_view text) {
  std::string out;
  for (const char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out + std::string(2, '\0');
}

// A failed attempt uses up one busy open, while opens_allowed counts successes alone: at 0 each
// further attempt fails, and a negative value is never counted down.
bool FakeClipboard::try_open() {
  calls.push_back("open");
  if (always_busy || busy_opens > 0 || opens_allowed == 0) {
    if (busy_opens > 0) --busy_opens;
    return false;
  }
  open_ = true;
  ++opens;
  if (opens_allowed > 0) --opens_allowed;
  return true;
}

void FakeClipboard::close() {
  calls.push_back("close");
  open_ = false;
}

std::vector<std::pair<ClipboardFormat, std::string>> FakeClipboard::formats() {
  std::vector<std::pair<ClipboardFormat, std::string>> out;
  for (const auto& f : contents) out.emplace_back(f.format, f.name);
  return out;
}

FakeFormat* FakeClipboard::find(ClipboardFormat format) {
  auto it = std::find_if(contents.begin(), contents.end(), [&](const FakeFormat& f) { return f.format == format; });
  return it == contents.end() ? nullptr : &*it;
}

ClipboardRead FakeClipboard::read_bytes(ClipboardFormat format, std::size_t budget) {
  calls.push_back("read " + std::to_string(format));
  return read_start(format, budget, true);
}

ClipboardRead FakeClipboard::read_prefix(ClipboardFormat format, std::size_t max) {
  calls.push_back("read prefix " + std::to_string(format));
  return read_start(format, max, false);
}

// The delay is spent before the unreadable check, so a failing read costs time too. With a
// declared size of 10, data "abc" and a limit of 5, a whole read is over budget, while a prefix
// read gives "abc" and two zero bytes, marked longer.
ClipboardRead FakeClipboard::read_start(ClipboardFormat format, std::size_t limit, bool whole) {
  FakeFormat* f = find(format);
  if (!f) return {};
  clock_.advance(f->read_delay);
  if (f->unreadable) return {};
  const std::size_t size = f->size.value_or(f->data.size());
  if (size == 0) return {};
  if (whole && size > limit) return {ClipboardRead::Outcome::OverBudget, {}, 0};
  const std::size_t taken = std::min(size, limit);
  std::string bytes = f->data.substr(0, taken);
  bytes.resize(taken, '\0');
  ClipboardRead read{ClipboardRead::Outcome::Read, std::move(bytes), taken};
  read.longer = taken < size;
  return read;
}

ClipboardRead FakeClipboard::read_enhanced_metafile(std::size_t budget) {
  calls.push_back("read metafile");
  FakeFormat* f = find(14);
  if (!f) return {};
  const std::size_t size = f->size.value_or(f->data.size());
  if (size == 0) return {};
  if (size > budget) return {ClipboardRead::Outcome::OverBudget, {}, 0};
  // A metafile whose bits fail after its size was learned still costs that size.
  if (f->unreadable) return {ClipboardRead::Outcome::Missing, {}, size};
  return {ClipboardRead::Outcome::Read, f->data, size};
}

bool FakeClipboard::empty() {
  calls.push_back("empty");
  contents.clear();
  ++sequence_;
  owner_ = 1;  // this program
  return true;
}

bool FakeClipboard::set_bytes(ClipboardFormat format, std::string_view bytes) {
  calls.push_back("set " + std::to_string(format));
  // A refused write leaves the contents and the sequence number as they were.
  if (refuse_writes) return false;
  contents.push_back({format, {}, std::string(bytes)});
  ++sequence_;
  return true;
}

bool FakeClipboard::set_enhanced_metafile(std::string_view bits) { return set_bytes(14, bits); }

// The same name gets the same number again; new names count up from 0xC000.
std::optional<ClipboardFormat> FakeClipboard::register_format(std::string_view name) {
  for (const auto& [known, number] : registered_) {
    if (known == name) return number;
  }
  registered_.emplace_back(std::string(name), next_registered_);
  return next_registered_++;
}

bool FakeClipboard::is_format_available(ClipboardFormat format) { return find(format) != nullptr; }

std::vector<std::pair<std::string, std::string>> FakeClipboard::private_markers() const {
  const std::string zeros(4, '\0');
  return {{"ExcludeClipboardContentFromMonitorProcessing", zeros},
          {"CanIncludeInClipboardHistory", zeros},
          {"CanUploadToCloudClipboard", zeros}};
}

// Needs no open and leaves no entry in the calls, since this is another program's write.
void FakeClipboard::put(std::vector<FakeFormat> new_contents, std::uint32_t owner) {
  contents = std::move(new_contents);
  ++sequence_;
  owner_ = owner;
}

}  // namespace corvanth::os::fake
