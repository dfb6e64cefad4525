#pragma once
// The running program's version: the build's own. The test build of the
// program (corvanth-next, made with the tests only) reports a later one, so
// that the update tests have a newer program to update to.
#include <string_view>

namespace corvanth {

std::string_view running_version();

}  // namespace corvanth
