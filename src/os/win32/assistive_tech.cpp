// UI Automation needs no switch: every provider answers a client that asks.
#include "os/assistive_tech.h"

namespace corvanth::os {

AssistiveSwitch& system_assistive_switch() {
  static NoAssistiveSwitch none;
  return none;
}

}  // namespace corvanth::os
