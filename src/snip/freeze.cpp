#include "snip/freeze.h"

#include "snip/snip.h"

namespace corvanth {

FreezeAnswer serve_freeze(Snip&, std::string_view) {
  // No snip freezes the screen yet, so there is never a picture to serve.
  return {};
}

}  // namespace corvanth
