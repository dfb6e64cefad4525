#include "os/primary_selection.h"

namespace corvanth::os {

bool primary_is_fresh(const PrimaryFacts& facts, ReadCause cause) {
  if (facts.owner_process == 0 || facts.owner_process != facts.foreground_process) return false;
  if (facts.owner_since == 0) return false;
  if (cause == ReadCause::Gesture) return facts.gesture_began != 0 && facts.owner_since >= facts.gesture_began;
  if (facts.owner_retakes_on_deselect && facts.last_input != 0 && facts.last_input_may_deselect) return false;
  return facts.foreground_is_active && facts.taken_in_foreground && facts.owner_since >= facts.last_input;
}

}  // namespace corvanth::os
