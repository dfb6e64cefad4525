/*
 * Picks at compile time which version string the running program reports.
 */
#include "desktop/version.h"

#include "app/identity.h"

namespace corvanth {

std::string_view running_version() {
#ifdef CORVANTH_TEST_NEXT_VERSION
  return CORVANTH_TEST_NEXT_VERSION;
#else
  return kVersion;
#endif
}

}  // namespace corvanth
