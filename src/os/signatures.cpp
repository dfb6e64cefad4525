// Ed25519 and BLAKE2b-512 from libsodium, the same on every desktop (the
// Windows build's is cross-built by scripts/install-deps). A build without it
// checks nothing and so accepts nothing: every signature fails.
#include "os/signatures.h"

#if __has_include(<sodium.h>)
#include <sodium.h>
#define CORVANTH_HAVE_SODIUM 1
#endif

#include <cstdio>
#include <cstdlib>

namespace corvanth::os {

namespace {

#ifdef CORVANTH_HAVE_SODIUM
class SodiumBlake2b final : public Blake2b512 {
 public:
  // The null key of length 0 selects plain, unkeyed hashing. The 64 is the digest length in bytes
  // and must match the size finish() passes.
  SodiumBlake2b() { crypto_generichash_blake2b_init(&state_, nullptr, 0, 64); }
  void update(std::string_view bytes) override {
    // Pieces may be fed in any split: "ab" then "c" gives the same digest as "abc".
    crypto_generichash_blake2b_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  std::array<unsigned char, 64> finish() override {
    std::array<unsigned char, 64> digest{};
    // This closes the state, so one object hashes one message; take a new one from blake2b512()
    // for the next.
    crypto_generichash_blake2b_final(&state_, digest.data(), digest.size());
    return digest;
  }

 private:
  crypto_generichash_blake2b_state state_;
};

class SodiumSignatures final : public Signatures {
 public:
  SodiumSignatures() {
    // sodium_init gives 0 on the first start and 1 when already started, so only a negative result
    // is a failure.
    if (sodium_init() < 0) {
      std::fprintf(stderr, "CORVANTH_ERROR libsodium could not start\n");
      std::abort();
    }
  }
  bool ed25519_verify(const std::array<unsigned char, 64>& signature, std::string_view message,
                      const std::array<unsigned char, 32>& public_key) override {
    // libsodium answers 0 for a valid signature and -1 otherwise, hence the comparison.
    return crypto_sign_ed25519_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                               message.size(), public_key.data()) == 0;
  }
  std::unique_ptr<Blake2b512> blake2b512() override { return std::make_unique<SodiumBlake2b>(); }
};
#else
class NoHash final : public Blake2b512 {
 public:
  void update(std::string_view) override {}
  // The result is the same for every input, so it identifies no content; refusal comes from
  // ed25519_verify.
  std::array<unsigned char, 64> finish() override { return {}; }
};

class NoSignatures final : public Signatures {
 public:
  bool ed25519_verify(const std::array<unsigned char, 64>&, std::string_view,
                      const std::array<unsigned char, 32>&) override {
    return false;
  }
  std::unique_ptr<Blake2b512> blake2b512() override { return std::make_unique<NoHash>(); }
};
#endif

}  // namespace

Signatures& system_signatures() {
#ifdef CORVANTH_HAVE_SODIUM
  // Built on the first call, once even with several threads, so sodium_init has run before a
  // caller can verify or hash through it.
  static SodiumSignatures signatures;
#else
  static NoSignatures signatures;
#endif
  return signatures;
}

}  // namespace corvanth::os
