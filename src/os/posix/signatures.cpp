// Ed25519 and BLAKE2b-512 from libsodium.
#include "os/signatures.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace corvanth::os {

namespace {

// Hashes data piece by piece with BLAKE2b-512 and checks Ed25519 signatures, both through
// libsodium. SodiumSignatures starts the library in its constructor and hands out hashers, each
// with its own state. A hasher takes its input through update and ends with a single finish, after
// which its state can't be used again.
class SodiumBlake2b final : public Blake2b512 {
 public:
  SodiumBlake2b() { crypto_generichash_blake2b_init(&state_, nullptr, 0, 64); }
  void update(std::string_view bytes) override {
    crypto_generichash_blake2b_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  std::array<unsigned char, 64> finish() override {
    std::array<unsigned char, 64> digest{};
    crypto_generichash_blake2b_final(&state_, digest.data(), digest.size());
    return digest;
  }

 private:
  crypto_generichash_blake2b_state state_;
};

class SodiumSignatures final : public Signatures {
 public:
  SodiumSignatures() {
    // A negative result is failure; 1 means the library was already started, which is fine.
    if (sodium_init() < 0) {
      std::fprintf(stderr, "CORVANTH_ERROR libsodium could not start\n");
      std::abort();
    }
  }
  bool ed25519_verify(const std::array<unsigned char, 64>& signature, std::string_view message,
                      const std::array<unsigned char, 32>& public_key) override {
    // libsodium returns 0 for a valid signature, hence the comparison.
    return crypto_sign_ed25519_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                               message.size(), public_key.data()) == 0;
  }
  std::unique_ptr<Blake2b512> blake2b512() override { return std::make_unique<SodiumBlake2b>(); }
};

}  // namespace

Signatures& system_signatures() {
  static SodiumSignatures signatures;
  return signatures;
}

}  // namespace corvanth::os
