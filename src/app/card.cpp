/*
 * Gives the card its work area, focus, focus return and the clearing of a picked snip as plain
 * functions.
 */
#include "app/card.h"

#include <memory>

#include "app/app.h"
#include "placement/focus_helpers.h"
#include "placement/placement.h"
#include "placement/window_desk.h"
#include "snip/snip.h"

namespace corvanth {

CardDesk card_desk(App& app) {
  // Shared by the three functions below, so the desk lives as long as one of them does.
  auto desk = std::make_shared<WindowDesk>(window_desk(app.shell, app.services));
  return {
      app.shell,
      [desk](os::Point at) { return monitor_work_area(*desk, kCardLabel, at); },
      [desk] { focus_window(*desk, kCardLabel); },
      [desk] { return_focus(*desk, kCardLabel, false); },
      [&snip = app.states.snip] { forget_picked(snip); },
  };
}

}  // namespace corvanth
