/*
 * Makes a random Ed25519 key pair and key id for each signer and formats them as Minisign texts.
 * Texts from one object share that key and id, so they verify against each other but not against
 * another object's. The configured key and signature() wrap a whole file whose own lines already
 * hold Base64, so a reader decodes twice. Options set the algorithm letters and the trusted
 * comment, so a test can sign unusual contents correctly.
 */
#pragma once
// Minisign keys and signatures made at test time with libsodium, in the
// forms the updater reads: the public key as the Base64 of its key file and
// a signature as the Base64 of its .minisig file.
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include "support/base64.h"

namespace corvanth::testing_support {

class TestSigner {
 public:
  TestSigner() {
    // sodium_init returns 1 when the library is already set up, as for a second signer in one
    // process, so a negative result alone is fatal.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // The key line's Base64: "Ed", the key id, the key.
  std::string key_line() const {
    std::string bytes = "Ed";
    bytes.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    bytes.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
    return base64_encode(bytes);
  }
  std::string public_key_file() const {
    // The first line is 39 characters, 16 hex digits and a newline; the 42 key bytes give 56
    // characters and a newline. Those 113 bytes become 152 in Base64.
    return "untrusted comment: minisign public key " + hex_id() + "\n" + key_line() + "\n";
  }
  // What the configuration holds: 152 characters.
  std::string configured_key() const { return base64_encode(public_key_file()); }

  struct Options {
    std::string algorithm = "ED";
    std::string trusted_comment = "timestamp:1765700000\tfile:corvanth\thashed\tversion:1.0.8";
  };

  // The .minisig text for these bytes.
  std::string signature_file(std::string_view bytes, const Options& options) const {
    std::array<unsigned char, 64> signature{};
    // "ED" signs the 64-byte BLAKE2b hash. Any other letters, even unknown ones, sign the bytes
    // themselves.
    if (options.algorithm == "ED") {
      std::array<unsigned char, 64> hash{};
      crypto_generichash_blake2b(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size(), nullptr, 0);
      crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key_.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size(), secret_key_.data());
    }
    std::string line = options.algorithm;
    line.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
    line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    // The second signature covers the 64 raw signature bytes and the trusted comment. The
    // algorithm letters and key id are outside it, so changing them leaves it valid.
    std::string global_message(reinterpret_cast<const char*>(signature.data()), signature.size());
    global_message += options.trusted_comment;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_key_.data());
    return "untrusted comment: signature from a test key\n" + base64_encode(line) + "\ntrusted comment: " +
           options.trusted_comment + "\n" +
           base64_encode(reinterpret_cast<const unsigned char*>(global.data()), global.size()) + "\n";
  }
  std::string signature(std::string_view bytes, const Options& options) const {
    return base64_encode(signature_file(bytes, options));
  }
  std::string signature(std::string_view bytes, std::string_view version = "1.0.8") const {
    Options options;
    options.trusted_comment = "timestamp:1765700000\tfile:corvanth\thashed\tversion:" + std::string(version);
    return signature(bytes, options);
  }

  std::string hex_id() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // Bytes go from last to first, the id read as a little-endian number: a first byte of 0x1F
    // ends the text with "1F".
    for (int i = 7; i >= 0; --i) {
      hex.push_back(digits[key_id_[i] >> 4]);
      hex.push_back(digits[key_id_[i] & 15]);
    }
    return hex;
  }

 private:
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace corvanth::testing_support
