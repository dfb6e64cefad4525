#pragma once
// The system's cryptographic random source and SHA-256 (libsodium on Linux,
// BCrypt on Windows). Any thread; neither can fail once the process runs
// (a random source that cannot start is a fault of the machine: panic).
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace corvanth::os {

class Crypto {
 public:
  virtual ~Crypto() = default;
  virtual std::vector<unsigned char> random_bytes(std::size_t count) = 0;
  virtual std::array<unsigned char, 32> sha256(std::string_view bytes) = 0;
};

Crypto& system_crypto();

}  // namespace corvanth::os
