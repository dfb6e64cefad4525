#include "player/step_aside.h"

#include <utility>

#include "player/placement_commands.h"
#include "player/show.h"
#include "shell/shell.h"

namespace corvanth {

void player_step_aside(Player& player, Shell& shell, bool sign_in_waiting) {
  shell.run_on_main([&player, &shell, sign_in_waiting] {
    if (sign_in_waiting) {
      if (player_shown_state(player) == ShownState::NotShown) return;
      player.stepped_aside.set(true);
      shell.hide(kPlayerLabel);
      return;
    }
    if (!player.stepped_aside.update([](bool& was) { return std::exchange(was, false); })) return;
    // Dismissed meanwhile (a new read, or the page closed it): nothing to bring back.
    if (player_shown_state(player) != ShownState::NotShown) shell.show_inactive(kPlayerLabel);
  });
}

}  // namespace corvanth
