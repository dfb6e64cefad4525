#pragma once
// The program name of a process: the last component of its image path
// without the last extension ("C:\\Apps\\app.beta.exe" gives "app.beta").
// Shared by every desktop backend so that Windows and Linux names follow
// one rule. Header-only: the backends link without the core.
#include <string>
#include <string_view>

namespace corvanth::os {

// Letter case is kept. A file name whose only dot is its first character
// (".profile") stays whole, so does a name without a dot; a path that ends
// in a separator has no file name and gives empty text. Both '/' and '\\'
// separate components, as either may reach us.
inline std::string image_stem(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace corvanth::os
