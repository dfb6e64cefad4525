#include "os/primary_selection.h"

namespace corvanth::os {

bool primary_is_fresh(const PrimaryFacts& facts, ReadCause cause) {
  if (facts.owner_process == 0 || facts.owner_process != facts.foreground_process) return false;
  // A selecting gesture in the foreground window is a claim made there at
  // its press, for an owner that keeps PRIMARY across its selections.
  std::uint64_t since = facts.owner_since;
  bool taken_here = facts.taken_in_foreground;
  if (facts.last_input_selects && facts.last_input != 0 && facts.last_input >= since) {
    since = facts.last_input;
    taken_here = true;
  }
  if (since == 0) return false;
  if (cause == ReadCause::Gesture) return facts.gesture_began != 0 && since >= facts.gesture_began;
  if (facts.owner_retakes_on_deselect && facts.last_input != 0 && facts.last_input_may_deselect) return false;
  return facts.foreground_is_active && taken_here && since >= facts.last_input;
}

}  // namespace corvanth::os
