#pragma once
// The live shortcuts' managed state: the shortcuts held elsewhere and the
// tray items naming them. Empty until the live shortcuts land; it is put in
// place at start-up all the same, in its fixed order.

namespace corvanth {

struct Live {};

}  // namespace corvanth
