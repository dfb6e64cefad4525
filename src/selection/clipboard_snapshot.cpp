#include "selection/clipboard_snapshot.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_set>

#include "os/selection_targets.h"
#include "support/text.h"

namespace corvanth::selection {

std::mutex CLIPBOARD_LOCK;

namespace {

bool in_bitmap_family(ClipboardFormat f) { return f == cf::Bitmap || f == cf::Dib || f == cf::DibV5; }

// Formats the system can make from others, so a DIB followed only by these
// is one the system made up and need not be kept.
bool synthesizable(ClipboardFormat f) {
  switch (f) {
    case cf::Text:
    case cf::Bitmap:
    case cf::MetafilePict:
    case cf::OemText:
    case cf::Dib:
    case cf::Palette:
    case cf::UnicodeText:
    case cf::EnhMetafile:
    case cf::Locale:
    case cf::DibV5:
      return true;
    default:
      return false;
  }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Adds (format, kind) unless the format number is already planned.
void keep_first(FormatPlan& plan, std::unordered_set<ClipboardFormat>& seen, ClipboardFormat format, FormatKind kind) {
  if (seen.insert(format).second) plan.emplace_back(format, kind);
}

}  // namespace

FormatPlan classify_formats(const FormatList& formats) {
  std::size_t family_first = formats.size();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (in_bitmap_family(formats[i].first)) {
      family_first = i;
      break;
    }
  }
  FormatPlan plan;
  std::unordered_set<ClipboardFormat> seen;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const auto& [format, name] = formats[i];
    const bool first_of_family = i == family_first;
    if (format == cf::Bitmap) {
      // The system hands a bitmap out as a DIB, so the first one is saved as that.
      if (first_of_family) keep_first(plan, seen, cf::Dib, FormatKind::Bytes);
      continue;
    }
    if (format == cf::Dib || format == cf::DibV5) {
      if (first_of_family) {
        keep_first(plan, seen, format, FormatKind::Bytes);
        continue;
      }
      const bool only_synthesized_after =
          std::all_of(formats.begin() + static_cast<std::ptrdiff_t>(i) + 1, formats.end(),
                      [](const auto& later) { return synthesizable(later.first); });
      if (!only_synthesized_after) keep_first(plan, seen, format, FormatKind::Bytes);
      continue;
    }
    if (format == cf::MetafilePict || format == cf::Palette) continue;
    if (format == cf::EnhMetafile) {
      keep_first(plan, seen, format, FormatKind::EnhancedMetafile);
      continue;
    }
    // Owner-display, display, private and GDI-object formats hold handles
    // that mean nothing once their owner is gone.
    if ((format >= 0x80 && format <= 0x8F) || (format >= 0x200 && format <= 0x3FF)) continue;
    if (iequals(name, "msdevlineselect") || iequals(name, "msdevcolumnselect") ||
        iequals(name, "VisualStudioEditorOperationsLineCutCopyClipboardTag")) {
      keep_first(plan, seen, format, FormatKind::Placeholder);
      continue;
    }
    // OLE link and embedding formats point into the source program.
    if (istarts_with(name, "link source")) continue;
    if (iequals(name, "native") || iequals(name, "ownerlink") || iequals(name, "objectlink") ||
        iequals(name, "embed source")) {
      continue;
    }
    keep_first(plan, seen, format, FormatKind::Bytes);
  }
  return plan;
}

// X11 selection targets: every target that is the owner's data is kept as
// its bytes, once (an owner may list a target twice; the first listing
// wins); the protocol's own (os/selection_targets.h) are kept by name only
// (FormatKind::Protocol), for the restore to name those the owner named;
// requests and facts about the owner are left out, and so is a target
// without a name: nobody can ask for it by name.
FormatPlan classify_targets(const FormatList& targets) {
  FormatPlan plan;
  std::unordered_set<ClipboardFormat> seen;
  for (const auto& [target, name] : targets) {
    if (name.empty() || std::find(os::kNoDataTargets.begin(), os::kNoDataTargets.end(), name) != os::kNoDataTargets.end())
      continue;
    const bool asked = std::find(os::kProtocolTargets.begin(), os::kProtocolTargets.end(), name) != os::kProtocolTargets.end();
    keep_first(plan, seen, target, asked ? FormatKind::Protocol : FormatKind::Bytes);
  }
  return plan;
}

FormatPlan plan_formats(os::ClipboardRules rules, const FormatList& formats) {
  return rules == os::ClipboardRules::Windows ? classify_formats(formats) : classify_targets(formats);
}

bool open_clipboard(os::Clipboard& clipboard, os::Clock& clock) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (clipboard.try_open()) return true;
    clock.sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

constexpr std::chrono::milliseconds kStrictSnapshotTime{1000};

// Sets the clipboard's read limit for one snapshot and lifts it on every way out.
class ReadLimit {
 public:
  ReadLimit(os::Clipboard& clipboard, std::optional<std::chrono::milliseconds> total) : clipboard_(clipboard) {
    if (total) clipboard_.limit_reads(total);
    set_ = total.has_value();
  }
  ReadLimit(const ReadLimit&) = delete;
  ReadLimit& operator=(const ReadLimit&) = delete;
  ~ReadLimit() {
    if (set_) clipboard_.limit_reads(std::nullopt);
  }

 private:
  os::Clipboard& clipboard_;
  bool set_ = false;
};

// Closes the clipboard on every way out.
class OpenClipboard {
 public:
  explicit OpenClipboard(os::Clipboard& clipboard) : clipboard_(clipboard) {}
  OpenClipboard(const OpenClipboard&) = delete;
  OpenClipboard& operator=(const OpenClipboard&) = delete;
  ~OpenClipboard() { clipboard_.close(); }

 private:
  os::Clipboard& clipboard_;
};

}  // namespace

std::variant<ClipboardSnapshot, CaptureProblem> snapshot_clipboard(os::Clipboard& clipboard, os::Clock& clock,
                                                                   bool strict) {
  if (!open_clipboard(clipboard, clock)) return CaptureProblem::Nothing;
  OpenClipboard guard(clipboard);
  const auto start = clock.now();
  // The second holds inside every transfer too: an owner that trickles its
  // data must not hold the clipboard (and the lock) for longer.
  ReadLimit limit(clipboard, strict ? std::optional(kStrictSnapshotTime) : std::nullopt);
  const FormatPlan plan = plan_formats(clipboard.rules(), clipboard.formats());

  ClipboardSnapshot snapshot;
  std::size_t remaining = kSnapshotBudget;
  for (const auto& [format, kind] : plan) {
    if (strict && clock.now() - start > kStrictSnapshotTime) return CaptureProblem::TooSlow;
    if (kind == FormatKind::Placeholder) {
      snapshot.entries.push_back({format, kind, {}});
      continue;
    }
    if (kind == FormatKind::Protocol) {
      snapshot.protocol.push_back(format);
      continue;
    }
    os::ClipboardRead read = kind == FormatKind::EnhancedMetafile ? clipboard.read_enhanced_metafile(remaining)
                                                                   : clipboard.read_bytes(format, remaining);
    switch (read.outcome) {
      case os::ClipboardRead::Outcome::Missing:
        remaining -= std::min(remaining, read.cost);
        break;
      case os::ClipboardRead::Outcome::OverBudget:
        if (strict) return CaptureProblem::TooBig;
        break;  // a later, smaller format may still fit
      case os::ClipboardRead::Outcome::Read:
        remaining -= std::min(remaining, std::max(read.cost, read.bytes.size()));
        snapshot.entries.push_back({format, kind, std::move(read.bytes)});
        break;
    }
  }
  // The last transfer may have been the one cut off.
  if (strict && clock.now() - start > kStrictSnapshotTime) return CaptureProblem::TooSlow;
  return snapshot;
}

bool set_clipboard_bytes(os::Clipboard& clipboard, ClipboardFormat format, std::string_view bytes) {
  return clipboard.set_bytes(format, bytes);
}

void mark_clipboard_private(os::Clipboard& clipboard) {
  for (const auto& [name, value] : clipboard.private_markers()) {
    if (const auto format = clipboard.register_format(name)) set_clipboard_bytes(clipboard, *format, value);
  }
}

bool restore_clipboard(os::Clipboard& clipboard, os::Clock& clock, ClipboardSnapshot snapshot) {
  if (!open_clipboard(clipboard, clock)) return false;
  OpenClipboard guard(clipboard);
  clipboard.empty();  // a failure leaves the writes to try all the same
  for (auto& entry : snapshot.entries) {
    switch (entry.kind) {
      case FormatKind::Bytes:
        clipboard.take_bytes(entry.format, std::move(entry.data));
        break;
      case FormatKind::EnhancedMetafile:
        clipboard.set_enhanced_metafile(entry.data);
        break;
      case FormatKind::Placeholder:
        set_clipboard_bytes(clipboard, entry.format, std::string_view("\0", 1));
        break;
      case FormatKind::Protocol:
        break;  // never an entry: kept in snapshot.protocol
    }
  }
  if (clipboard.rules() == os::ClipboardRules::X11) {
    clipboard.name_protocol_targets(std::move(snapshot.protocol));
  } else if (!snapshot.entries.empty()) {
    mark_clipboard_private(clipboard);
  }
  return true;
}

std::string decode_clipboard_text(os::ClipboardRules rules, std::string_view block) {
  if (rules == os::ClipboardRules::X11) {
    // UTF8_STRING carries no terminator; bad bytes become U+FFFD.
    std::string out;
    out.reserve(block.size());
    for (std::size_t pos = 0; pos < block.size();) append_utf8(out, next_scalar(block, pos));
    return out;
  }
  std::string out;
  const std::size_t units = block.size() / 2;
  auto unit_at = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(block[2 * i]) |
                                 (static_cast<unsigned char>(block[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = unit_at(i);
    if (unit == 0) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const char16_t low = unit_at(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{unit});
  }
  return out;
}

}  // namespace corvanth::selection
