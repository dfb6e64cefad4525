#pragma once
// While a browser sign-in waits, the player (always on top) would cover the
// browser's page, and a press there would dismiss it, text and all: it steps
// aside instead (hidden, its card kept as it was) and comes back when the
// sign-in ends, however it ends.
#include "player/player.h"

namespace corvanth {

class Shell;

// Any thread; the window work runs on the main thread.
void player_step_aside(Player& player, Shell& shell, bool sign_in_waiting);

}  // namespace corvanth
