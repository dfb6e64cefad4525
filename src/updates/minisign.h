#pragma once
// Checking a minisign signature: the public key from its configured text
// (Base64 of a minisign public-key file), a signature file (Base64 of a
// .minisig), and the check of a file's bytes against both. Both of
// minisign's algorithms: "Ed" signs the bytes, "ED" their BLAKE2b-512 hash
// (read in pieces, so a large file is never held whole). The trusted comment
// is signed too (the global signature) and is what tells the version.
//
// Failures carry their kind: a text that is not Base64 at all is a plain
// failure; one that is not UTF-8 once decoded, or anything wrong with the
// minisign data, the key or the signature, is a signature failure.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "os/signatures.h"

namespace corvanth {

enum class SignatureFault {
  Plain,     // not Base64, or the file could not be read
  Minisign,  // unreadable minisign data, another algorithm or key, or no match
  NotUtf8,   // decoded, but not UTF-8 text
};

struct VerifyFailure {
  SignatureFault kind;
  std::string text;
};

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// A legacy "Ed" signature needs the whole file in memory: larger files are refused.
inline constexpr std::size_t kLegacySignedLimit = 64 * 1024 * 1024;
// A signature file is a few hundred bytes; the Base64 text is refused past this.
inline constexpr std::size_t kSignatureTextLimit = 16 * 1024;

std::variant<MinisignKey, VerifyFailure> read_public_key(std::string_view configured);
std::variant<MinisignSignature, VerifyFailure> read_signature(std::string_view base64_text);

// Reads the next piece of the file into the buffer: its length, 0 at the
// end, nothing when the file cannot be read.
using PieceReader = std::function<std::optional<std::size_t>(char* buffer, std::size_t size)>;

// The key id and the global signature over the signature and the trusted
// comment: what can be checked without the file.
std::optional<VerifyFailure> verify_trusted_comment(os::Signatures& signatures, const MinisignKey& key,
                                                    const MinisignSignature& signature);

// Answers nothing when the file, the trusted comment and the key agree.
std::optional<VerifyFailure> verify_minisign(os::Signatures& signatures, const MinisignKey& key,
                                             const MinisignSignature& signature, const PieceReader& read);

// The value of "name:value" among the trusted comment's tab- or
// space-separated fields; nothing when absent.
std::optional<std::string> trusted_field(std::string_view comment, std::string_view name);

}  // namespace corvanth
