#pragma once
// Which applications may be read by copying after a mouse gesture, and the
// filter that drops a gesture copy in Acrobat repeating the previous one.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/foreground.h"
#include "selection/foreground.h"

namespace corvanth::selection {

enum class CopyRule : std::uint8_t { Acrobat, PowerPoint, Other };

// The name is lower-cased (ASCII) and compared whole.
CopyRule copy_rule_for_app(std::string_view app);

// Other: never. Acrobat: unless Space was held when the gesture ended.
// PowerPoint: only while a text caret taller than 1 pixel shows.
bool copy_on_gesture(os::Desktop& desktop, std::string_view app, bool space_held);

// The last gesture copy read in Acrobat: one slot for the whole program.
struct AcrobatCopy {
  os::WindowHandle window = 0;
  std::string text;
};
struct LastAcrobatCopy {
  std::mutex lock;
  std::optional<AcrobatCopy> slot;
};
extern LastAcrobatCopy LAST_ACROBAT_COPY;

// Acrobat only: whether the slot holds the same window and text, and then
// the slot takes this window and text. Any other program: false, slot kept.
bool is_repeated_copy(const ForegroundWindow& foreground, std::string_view text);
// A plain click empties the slot.
void forget_repeated_copy();

}  // namespace corvanth::selection
