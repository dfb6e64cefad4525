#pragma once
// Ask's managed state: the window list of the current Ask. Empty until Ask
// lands.

namespace corvanth {

struct Session {};

}  // namespace corvanth
