#pragma once
// The application context built at start-up from the program's identity.
#include "shell/app_context.h"

namespace corvanth {

AppContext build_app_context(const pages::PageFile* pages, std::size_t count);

}  // namespace corvanth
