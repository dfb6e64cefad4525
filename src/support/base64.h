#pragma once
// Standard Base64 (RFC 4648, with padding).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth {

std::string base64_encode(const unsigned char* data, std::size_t size);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
// Answers nothing for text that is not canonical padded Base64.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace corvanth
