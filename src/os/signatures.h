#pragma once
// The two primitives that checking a minisign signature needs: Ed25519
// verification and BLAKE2b-512, streamed for large files. libsodium on both
// desktops (cross-built for the Windows build). Any thread; no state shared
// between calls.
#include <array>
#include <memory>
#include <string_view>

namespace corvanth::os {

class Blake2b512 {
 public:
  virtual ~Blake2b512() = default;
  virtual void update(std::string_view bytes) = 0;
  // Once; the hasher is spent afterwards.
  virtual std::array<unsigned char, 64> finish() = 0;
};

class Signatures {
 public:
  virtual ~Signatures() = default;
  // True only when `signature` is a valid Ed25519 signature of `message` by `public_key`.
  virtual bool ed25519_verify(const std::array<unsigned char, 64>& signature, std::string_view message,
                              const std::array<unsigned char, 32>& public_key) = 0;
  virtual std::unique_ptr<Blake2b512> blake2b512() = 0;
};

Signatures& system_signatures();

}  // namespace corvanth::os
