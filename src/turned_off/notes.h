#pragma once
// The note near the pointer, a managed state for the whole run. Empty until
// pausing and per-app off land.

namespace corvanth {

struct Notes {};

}  // namespace corvanth
