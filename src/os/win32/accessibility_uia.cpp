// UI Automation for the quiet read of the selection: until the COM client
// lands, no element is found and the read goes on to the edit controls.
#include "os/accessibility.h"

namespace corvanth::os {

AccessibilityTree& system_accessibility() {
  static NoAccessibilityTree tree;
  return tree;
}

}  // namespace corvanth::os
