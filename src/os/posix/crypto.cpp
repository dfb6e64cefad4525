// Random bytes and SHA-256 from libsodium.
#include "os/crypto.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace corvanth::os {

namespace {

// The constructor starts libsodium before either method can run; both then return fresh buffers by
// value and keep nothing between calls.
class SodiumCrypto final : public Crypto {
 public:
  SodiumCrypto() {
    // sodium_init answers 1 when the library was already started, so only a negative result ends
    // the process.
    if (sodium_init() < 0) {
      std::fprintf(stderr, "CORVANTH_ERROR the system's random source could not start\n");
      std::abort();
    }
  }
  std::vector<unsigned char> random_bytes(std::size_t count) override {
    std::vector<unsigned char> bytes(count);
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
  }
  std::array<unsigned char, 32> sha256(std::string_view bytes) override {
    std::array<unsigned char, 32> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
  }
};

}  // namespace

Crypto& system_crypto() {
  // Built once on the first call, even when several threads race to it.
  static SodiumCrypto crypto;
  return crypto;
}

}  // namespace corvanth::os
