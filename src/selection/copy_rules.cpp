/*
 * Decides by program name whether a mouse gesture may be answered by copying, and recognises an
 * Acrobat copy that repeats the one before. Both decisions go through the same name lookup. The
 * last copy sits in one mutex-guarded slot that outlives the calls.
 */
#include "selection/copy_rules.h"

namespace corvanth::selection {

LastAcrobatCopy LAST_ACROBAT_COPY;

CopyRule copy_rule_for_app(std::string_view app) {
  std::string name(app);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "acrobat" || name == "acrord32") return CopyRule::Acrobat;
  if (name == "powerpnt") return CopyRule::PowerPoint;
  return CopyRule::Other;
}

bool copy_on_gesture(os::Desktop& desktop, std::string_view app, bool space_held) {
  switch (copy_rule_for_app(app)) {
    case CopyRule::Acrobat:
      return !space_held;  // Space held means the hand tool panned the page
    case CopyRule::PowerPoint:
      return desktop.caret_height() > 1;  // a caret means a text box is being edited
    case CopyRule::Other:
      break;
  }
  return false;
}

bool is_repeated_copy(const ForegroundWindow& foreground, std::string_view text) {
  if (copy_rule_for_app(foreground.app) != CopyRule::Acrobat) return false;
  std::lock_guard lock(LAST_ACROBAT_COPY.lock);
  auto& slot = LAST_ACROBAT_COPY.slot;
  // Compared before the slot is overwritten, so of three equal copies in one window the second and
  // the third both count as repeats.
  const bool repeated = slot && slot->window == foreground.window && slot->text == text;
  slot = AcrobatCopy{foreground.window, std::string(text)};
  return repeated;
}

void forget_repeated_copy() {
  std::lock_guard lock(LAST_ACROBAT_COPY.lock);
  LAST_ACROBAT_COPY.slot.reset();
}

}  // namespace corvanth::selection
