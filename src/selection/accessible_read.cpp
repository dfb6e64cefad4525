#include "selection/accessible_read.h"

#include <algorithm>
#include <array>

#include "private_window/rules.h"
#include "support/text.h"
#include "support/white_space.h"

namespace corvanth::selection {

namespace {

// The first `max` scalar values of the text, its bytes kept as they are.
std::string_view first_scalars(std::string_view text, std::size_t max, std::size_t& counted) {
  std::size_t pos = 0;
  counted = 0;
  while (pos < text.size() && counted < max) {
    next_scalar(text, pos);
    ++counted;
  }
  return text.substr(0, pos);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_scalar(text, pos);
  return n;
}

std::string without_white_space(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    if (!is_white_space(next_scalar(text, pos))) out.append(text.substr(begin, pos - begin));
  }
  return out;
}

bool blank(std::string_view text) { return trim_white_space(text).empty(); }

// Replaces every `from` by `to`, left to right, without overlap.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

ReadAnswer uia_selected_text(os::AccessibilityTree& tree, os::Clock& clock) {
  const auto read_ends = clock.now() + kAccessibilityReadBudget;
  const std::function<os::Deadline()> deadline = [&] {
    return std::min(clock.now() + kAccessibilityCallTimeout, read_ends);
  };

  const auto element = tree.focused_element(deadline());
  if (!element) return ReadAnswer::not_found();
  // A field that will not say whether it hides a password is treated as one.
  if (element->is_password(deadline()) != YesNo::No) return ReadAnswer::stop();
  const os::ElementKind kind = element->kind(deadline());
  // A password field that shows its password (its eye button pressed) is a
  // plain text field: told by its name, the label joined to it, its input
  // purpose.
  if (kind == os::ElementKind::TextField && field_holds_secret(element->field_facts(deadline())))
    return ReadAnswer::stop();
  const auto said = [terminal = kind == os::ElementKind::Terminal](ReadAnswer answer) {
    answer.terminal = terminal;
    return answer;
  };
  const auto ranges = element->selected_ranges(deadline());
  if (!ranges) return said(ReadAnswer::not_found_not_password());

  // The ranges' texts together, at most `limit` characters; `full` tells
  // whether a range answered all it was asked (it may go on), `answered`
  // whether any range could be read at all.
  const std::size_t count = std::min(*ranges, kMaxRanges);
  bool answered = false;
  const auto read_ranges = [&](std::size_t limit, bool& full) {
    std::string out;
    std::size_t taken = 0;
    full = false;
    for (std::size_t i = 0; i < count && taken < limit && clock.now() < read_ends; ++i) {
      const auto text = element->range_text(i, limit - taken, deadline());
      if (!text) continue;
      answered = true;
      std::size_t counted = 0;
      out.append(first_scalars(*text, limit - taken, counted));
      full = full || counted == limit - taken;
      taken += counted;
    }
    return out;
  };
  bool full = false;
  std::string result = read_ranges(kMaxRangeChars, full);
  // A selection none of whose ranges could be read is no word that nothing
  // is selected (an application too slow to place a huge selection).
  if (count > 0 && !answered) return said(ReadAnswer::not_found_not_password());
  if (full && blank(result)) result = read_ranges(kMaxBlankStartChars, full);
  if (*ranges == 1) result = rebuild_line_breaks(*element, 0, std::move(result), deadline);
  if (element->unsure() && blank(result)) return said(ReadAnswer::not_found_not_password());

  // Only a blank text can be an editor's input surface: the element's kind
  // is asked for nothing else.
  if (blank(result)) {
    const std::int32_t control_type = element->control_type(deadline());
    const std::string class_name = element->class_name(deadline());
    if (is_editor_surface(control_type, class_name, result)) return said(ReadAnswer::not_found_not_password());
  }
  ReadAnswer answer = ReadAnswer::found(std::move(result), element->writable(deadline()));
  answer.unsure = element->unsure();
  return said(std::move(answer));
}

bool same_selection(std::string_view tree_text, std::string_view primary_text) {
  const std::string tree = without_white_space(tree_text);
  const std::string primary = without_white_space(primary_text);
  if (tree == primary) return true;
  // Each side was cut where its reader stops; past the card's share the
  // cuts differ, not the selections.
  constexpr std::size_t kCardChars = 5000;
  const std::string_view shorter = tree.size() < primary.size() ? tree : primary;
  const std::string_view longer = tree.size() < primary.size() ? primary : tree;
  return scalar_count(shorter) > kCardChars && longer.starts_with(shorter);
}

ReadAnswer uia_selected_text_retry(const ReadAnswer& first, os::AccessibilityTree& tree, os::Clock& clock) {
  if (first.kind == ReadAnswer::Kind::Stop) return first;
  if (first.kind == ReadAnswer::Kind::Found && !blank(first.text)) return first;
  clock.sleep_for(kAccessibilityRetryWait);
  return uia_selected_text(tree, clock);
}

bool needs_uia_retry(std::string_view window_class) {
  static constexpr std::array<std::string_view, 7> kFinal = {
      "XLMAIN", "OpusApp", "Notepad", "SALFRAME", "PPTFrameClass", "CabinetWClass", "AcrobatSDIWindow"};
  return std::find(kFinal.begin(), kFinal.end(), window_class) == kFinal.end();
}

std::string normalize_newlines(std::string_view text) {
  // Every character touched is ASCII, so bytes can be replaced in place.
  std::string out = replace_all(text, "\r\n", "\n");
  std::replace(out.begin(), out.end(), '\r', '\n');
  std::replace(out.begin(), out.end(), '\v', '\n');
  if (out.find('\a') == std::string::npos) return out;
  out = replace_all(out, "\a\a", "\n");
  out = replace_all(out, "\a\n", "\n");
  std::replace(out.begin(), out.end(), '\a', '\t');
  if (!out.empty() && out.back() == '\t') out.pop_back();
  return out;
}

bool is_editor_surface(std::int32_t control_type, std::string_view class_name, std::string_view text) {
  bool surface = control_type == os::kDataItemControlType;
  // The class name's words, split at white space.
  std::size_t word_start = 0;
  for (std::size_t pos = 0; !surface;) {
    const std::size_t here = pos;
    const bool end = pos >= class_name.size();
    if (!end && !is_white_space(next_scalar(class_name, pos))) continue;
    const std::string_view word = class_name.substr(word_start, here - word_start);
    surface = word == "inputarea" || word == "native-edit-context";
    if (end) break;
    word_start = pos;
  }
  return surface && blank(text);
}

std::string rebuild_line_breaks(os::FocusedElement& element, std::size_t range, std::string text,
                                const std::function<os::Deadline()>& deadline) {
  if (scalar_count(trim_white_space(text)) < 2) return text;
  const auto cells = element.range_cells(range, kMaxRebuildCells, deadline());
  if (auto rebuilt = text_from_cells(text, cells)) return std::move(*rebuilt);
  if (!cells.empty() || text.find('\n') != std::string::npos) return text;
  const auto paragraphs = element.range_paragraphs(range, kMaxRebuildParagraphs, deadline());
  if (auto rebuilt = text_from_paragraphs(text, paragraphs)) return std::move(*rebuilt);
  return text;
}

std::optional<std::string> text_from_cells(std::string_view text, const std::vector<GridCell>& cells) {
  if (cells.size() < 2) return std::nullopt;
  const std::string bare = without_white_space(text);
  if (bare.empty()) return std::nullopt;
  std::vector<GridCell> sorted = cells;
  std::stable_sort(sorted.begin(), sorted.end(), [](const GridCell& a, const GridCell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  std::string joined;
  for (const auto& cell : sorted) joined.append(trim_white_space(cell.text));
  if (without_white_space(joined) != bare) return std::nullopt;

  std::string out;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += sorted[i].row != sorted[i - 1].row ? '\n' : '\t';
    out.append(trim_white_space(sorted[i].text));
  }
  return out;
}

std::optional<std::string> text_from_paragraphs(std::string_view text, const std::vector<std::string>& paragraphs) {
  std::vector<std::string_view> kept;
  for (const auto& paragraph : paragraphs) {
    const auto trimmed = trim_white_space(paragraph);
    if (!trimmed.empty()) kept.push_back(trimmed);
  }
  if (kept.size() < 2) return std::nullopt;
  std::string joined;
  for (const auto part : kept) joined.append(part);
  if (joined != trim_white_space(text)) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(kept[i]);
  }
  return out;
}

}  // namespace corvanth::selection
