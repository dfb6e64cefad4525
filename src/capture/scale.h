#pragma once
// Making a picture small enough to send: halving it with a 2 x 2 box average.
#include <cstdint>

#include "capture/picture.h"

namespace corvanth {

// Halves the picture (each new pixel the rounded-down average of a 2 x 2
// block, channel by channel; an odd last column or row dropped) while both
// sides are at least 2 and the longer one exceeds `limit`. A picture whose
// longer side equals the limit is left alone.
Picture halve_until_fits(Picture picture, std::uint32_t limit);

}  // namespace corvanth
