// Random bytes and SHA-256 from BCrypt (the system's preferred random
// generator and its SHA-256 provider).
#include "os/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

namespace corvanth::os {

namespace {

class BcryptCrypto final : public Crypto {
 public:
  // Answers exactly `count` bytes or ends the process. A failed call can't be passed over, because
  // the vector starts zero-filled and its contents would look like a valid answer. A count of 0
  // skips the system call and gives an empty vector.
  std::vector<unsigned char> random_bytes(std::size_t count) override {
    std::vector<unsigned char> bytes(count);
    if (count && !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::fprintf(stderr, "CORVANTH_ERROR the system's random source failed\n");
      std::abort();
    }
    return bytes;
  }

  std::array<unsigned char, 32> sha256(std::string_view bytes) override {
    std::array<unsigned char, 32> digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Each step needs the handle of the one before, and && stops at the first failure, leaving the
    // later handles null for the cleanup below. The const_cast only satisfies the signature;
    // BCryptHashData reads its input. BCryptFinishHash wants a buffer of exactly the digest's
    // length, 32 bytes.
    bool done = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
                BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                              static_cast<ULONG>(bytes.size()), 0)) &&
                BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    // Runs after success and failure alike, the hash before the provider it was created from.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done) {
      std::fprintf(stderr, "CORVANTH_ERROR the system's SHA-256 failed\n");
      std::abort();
    }
    return digest;
  }
};

}  // namespace

Crypto& system_crypto() {
  static BcryptCrypto crypto;
  return crypto;
}

}  // namespace corvanth::os
