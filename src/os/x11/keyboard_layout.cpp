// Under X11, Ctrl+Alt is not AltGr: the third level of a key is reached only
// through the layout's own level-three key (ISO_Level3_Shift), never by
// holding Ctrl and Alt together. So no installed layout loses a character to
// a Ctrl+Alt shortcut here, and the service names no layout to scan: every
// shortcut answers "no conflict".
#include "os/keyboard_layout.h"

namespace corvanth::os {

namespace {

class X11KeyboardLayouts final : public KeyboardLayouts {
 public:
  std::vector<KeyboardLayout> installed() override { return {}; }
  std::string typed_with_ctrl_alt(KeyboardLayout, std::uint32_t, bool) override { return {}; }
  std::string language(KeyboardLayout) override { return {}; }
};

}  // namespace

KeyboardLayouts& keyboard_layouts() {
  static X11KeyboardLayouts layouts;
  return layouts;
}

}  // namespace corvanth::os
