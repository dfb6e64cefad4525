/*
 * Reads text out of another program's edit controls by way of messages, in two routes that share
 * the class test, the password test and the decoder. One takes the focused control, asks for its
 * selection ends, its length and then its text, and cuts the selection out. The other picks the
 * largest usable descendant, lets the caller judge its area and takes its text from the start. In
 * both, the password test comes before any text is fetched, and a message left unanswered ends the
 * read.
 */
#include "selection/edit_control.h"

#include "os/window_text.h"
#include "support/text.h"
#include "support/white_space.h"

namespace corvanth::selection {

namespace {

constexpr char16_t kCr = u'\r';
constexpr char16_t kLf = u'\n';

// UTF-16 to UTF-8, an unpaired surrogate becoming U+FFFD, at most `max`
// scalar values.
std::string decode(std::u16string_view units, std::size_t max) {
  std::string out;
  std::size_t count = 0;
  // A surrogate pair advances i twice but count once, so the limit is in characters, not units.
  for (std::size_t i = 0; i < units.size() && count < max; ++i, ++count) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

// The unit index reached after `steps` rich-edit positions: a CR LF pair is
// one position.
std::size_t rich_index(std::u16string_view units, std::uint32_t steps) {
  std::size_t i = 0;
  for (std::uint32_t n = 0; n < steps && i < units.size(); ++n) {
    // In "a\r\nb" two steps go from 0 to 1 to 3, the index of b. A CR or LF standing alone is one
    // step.
    i += units[i] == kCr && i + 1 < units.size() && units[i + 1] == kLf ? 2 : 1;
  }
  return i;
}

bool masks_text(os::EditControls& controls, os::WindowHandle control) {
  if (controls.style(control) & os::kEditStylePassword) return true;
  const auto password_char = controls.password_char(control, kEditMessageTimeout);
  // No answer counts as masked, so a control that times out is treated like a password control.
  return !password_char || *password_char != 0;
}

}  // namespace

EditKind edit_class_kind(std::string_view class_name) {
  std::string name(class_name);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view kind = name;
  constexpr std::string_view kForms = "windowsforms10.";
  if (kind.starts_with(kForms)) {
    kind.remove_prefix(kForms.size());
    // "windowsforms10.richedit20w.app.0" is reduced to "richedit20w" and so is rich. Without a
    // further dot, find gives npos and the whole rest is kept.
    kind = kind.substr(0, kind.find('.'));
  }
  if (kind == "edit" || kind == "richedit") return EditKind::PlainEdit;
  if (kind.size() > 8 && kind.starts_with("richedit")) return EditKind::RichEdit;
  return EditKind::NotEdit;
}

std::string selected_range_of(std::u16string_view units, std::uint32_t start, std::uint32_t end, EditKind kind) {
  const std::uint32_t lo = std::min(start, end);
  const std::uint32_t hi = std::max(start, end);
  std::size_t first = 0;
  std::size_t last = 0;
  if (kind == EditKind::RichEdit) {
    first = rich_index(units, lo);
    last = rich_index(units, hi);
  } else {
    first = std::min<std::size_t>(lo, units.size());
    last = hi;
  }
  // The ends and the text come from separate messages, so the text may have become shorter in
  // between. Ends 5 and 9 over 7 plain units give the last two units.
  last = std::min(last, units.size());
  if (first >= last) return {};
  return decode(units.substr(first, last - first), kMaxEditSelectionChars);
}

ReadAnswer edit_control_selection(os::EditControls& controls, os::WindowHandle window) {
  const auto control = controls.focused_control(window);
  if (!control || *control == 0) return ReadAnswer::not_found();
  const EditKind kind = edit_class_kind(controls.class_name(*control));
  if (kind == EditKind::NotEdit) return ReadAnswer::not_found();
  if (masks_text(controls, *control)) return ReadAnswer::stop();

  const auto selection = controls.selection(*control, kEditMessageTimeout);
  if (!selection) return ReadAnswer::not_found();
  // A rich control needs its full length, because its positions fall behind the units by one for
  // each CR LF before them: in "a\r\nb" position 2 is unit 3.
  const auto length = controls.text_length(*control, kEditMessageTimeout);
  if (!length) return ReadAnswer::not_found();
  // A plain control's positions are units: the text after the selection
  // need not be fetched.
  const std::size_t n =
      kind == EditKind::RichEdit ? *length : std::min<std::size_t>(*length, std::max(selection->start, selection->end));
  // For a plain control n stops at the selection's end, so a selection near the start of a huge
  // text still passes.
  if (n > kMaxEditUnits) return ReadAnswer::not_found();
  const auto units = controls.text(*control, n, kEditMessageTimeout);
  if (!units) return ReadAnswer::not_found();

  // A caret with nothing selected gives empty text, which is still answered through found, not
  // not_found.
  std::string text = selected_range_of(*units, selection->start, selection->end, kind);
  const YesNo editable = controls.style(*control) & os::kEditStyleReadOnly ? YesNo::No : YesNo::Yes;
  return ReadAnswer::found(std::move(text), editable);
}

bool is_readable_edit(os::EditControls& controls, os::WindowHandle window) {
  // The class is tested first because masks_text may wait for the other program, and a window that
  // is no edit control should not cost that wait.
  return edit_class_kind(controls.class_name(window)) != EditKind::NotEdit && !masks_text(controls, window);
}

std::optional<os::WindowHandle> largest_edit_child(os::EditControls& controls, os::WindowHandle window) {
  std::optional<os::WindowHandle> best;
  std::uint64_t best_area = 0;
  for (const auto child : controls.descendants(window, kMaxEditDescendants)) {
    if (!controls.visible(child) || !is_readable_edit(controls, child)) continue;
    const std::uint64_t area = controls.area(child);
    if (!best || area >= best_area) {
      best = child;
      best_area = area;
    }
  }
  return best;
}

std::optional<std::string> edit_control_text(os::EditControls& controls, os::WindowHandle window, std::size_t limit,
                                             const std::function<bool(std::uint64_t, std::uint64_t)>& accept) {
  const auto control = largest_edit_child(controls, window);
  if (!control) return std::nullopt;
  // Only the largest control is offered; when it is refused, smaller ones are not tried.
  if (!accept(controls.area(*control), controls.area(window))) return std::nullopt;
  const auto length = controls.text_length(*control, kEditMessageTimeout);
  if (!length) return std::nullopt;
  const std::size_t n = std::min(*length, limit);
  // Can only trigger for a limit above kMaxEditUnits; kAskEditTextLimit is far below it, and
  // longer texts are cut to it, not refused.
  if (n > kMaxEditUnits) return std::nullopt;
  const auto units = controls.text(*control, n, kEditMessageTimeout);
  if (!units) return std::nullopt;
  // Characters never outnumber units, so units->size() cuts nothing here. If the cut at n splits a
  // surrogate pair, the half left over becomes U+FFFD.
  std::string text = decode(std::u16string_view(*units).substr(0, n), units->size());
  if (trim_white_space(text).empty()) return std::nullopt;
  return text;
}

bool ask_accepts_edit_area(std::uint64_t control_area, std::uint64_t window_area) {
  return os::covers_a_quarter(control_area, window_area);
}

}  // namespace corvanth::selection
