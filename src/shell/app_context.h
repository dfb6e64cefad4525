#pragma once
// What the shell is given at start: the program's identity, the content
// security policy of every page, and the embedded page table. The program
// builds it once (app/app_context.h); the shell takes everything it says
// about the program from here.
#include <cstddef>
#include <string_view>

#include "shell/page_table.h"

namespace corvanth {

struct AppContext {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view content_security_policy;  // before the script digests are added
  const pages::PageFile* pages = nullptr;
  std::size_t page_count = 0;
};

}  // namespace corvanth
