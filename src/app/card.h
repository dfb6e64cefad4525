#pragma once
// The card wired to the application: the placement and focus of its window.
#include "card/card.h"

namespace corvanth {

class App;

CardDesk card_desk(App& app);

}  // namespace corvanth
