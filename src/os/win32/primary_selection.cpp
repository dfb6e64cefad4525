#include "os/primary_selection.h"

namespace corvanth::os {

// Windows has no PRIMARY selection.
PrimarySelection& system_primary_selection() {
  static NoPrimarySelection none;
  return none;
}

}  // namespace corvanth::os
