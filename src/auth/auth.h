#pragma once
// The sign-in session, a managed state for the whole run. Empty until
// sign-in lands.

namespace corvanth {

struct Auth {};

}  // namespace corvanth
