#pragma once
// The application context handed to the shell at start: identity, policy and pages.
#include <string_view>

#include "shell/page_table.h"

namespace corvanth {

struct AppContext {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view content_security_policy;
  const pages::PageFile* pages = nullptr;
  std::size_t page_count = 0;
};

AppContext build_app_context(const pages::PageFile* pages, std::size_t count);

}  // namespace corvanth
