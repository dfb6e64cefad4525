#pragma once
// The "freeze" scheme's answers: the frozen monitors and the picked picture.
#include <string>
#include <string_view>

namespace corvanth {

struct Snip;

struct FreezeAnswer {
  int status = 404;
  std::string mime = "text/plain";
  std::string body = "Not found";
};

// "picture" answers the picked box as PNG and a decimal monitor index that
// monitor's frozen picture as BMP, while a snip holds them; anything else 404.
// Every answer is sent with "Cache-Control: no-store".
FreezeAnswer serve_freeze(Snip& snip, std::string_view path);

}  // namespace corvanth
