#pragma once
// Reply text as the test-mode bridge log may show it: every string held by a
// key that names a token ("token", "accessToken", "refresh_token", …) is
// replaced by "[token: N bytes]", so a log shows that a token came without
// ever holding one.
#include <string>
#include <string_view>

namespace corvanth {

std::string redact_tokens(std::string_view reply_json);

}  // namespace corvanth
