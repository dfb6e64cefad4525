#pragma once
// The installed keyboard layouts, as the shortcut rules need them: which
// layouts there are, what a key types on one with Ctrl and Alt held, and the
// layout's language. On Windows, Ctrl+Alt acts as AltGr, so a Ctrl+Alt
// shortcut can take a character away from a layout.
#include <cstdint>
#include <string>
#include <vector>

namespace corvanth::os {

// The system's handle of one layout (an HKL on Windows).
using KeyboardLayout = std::uintptr_t;

class KeyboardLayouts {
 public:
  virtual ~KeyboardLayouts() = default;

  // The installed layouts in the system's order; read afresh at every call.
  virtual std::vector<KeyboardLayout> installed() = 0;
  // Everything the key with this virtual-key code produces on the layout
  // with Ctrl and Alt held (and Shift when asked), as UTF-8; at most 8 UTF-16
  // units of it; empty when it types nothing. Changes no keyboard state.
  virtual std::string typed_with_ctrl_alt(KeyboardLayout layout, std::uint32_t virtual_key, bool shift) = 0;
  // The English name of the layout's language; empty when it cannot be read.
  virtual std::string language(KeyboardLayout layout) = 0;
};

// The desktop's own service; each backend defines it.
KeyboardLayouts& keyboard_layouts();

}  // namespace corvanth::os
