/*
 * Decodes a Base64 public key and signature file into structs, then checks a file's bytes against
 * them. read_public_key and read_signature build the values that verify_minisign takes, and it
 * runs verify_trusted_comment before it asks the reader for a first piece. Failures come back as
 * values: the two readers answer a variant, while an empty optional from the two verify functions
 * means the check passed. trusted_field only searches text and verifies nothing, so its answer
 * carries weight only once verify_trusted_comment has passed for that comment.
 */
#include "updates/minisign.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/base64.h"
#include "support/text.h"

namespace corvanth {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kPiece = 1 << 20;

VerifyFailure minisign_fault(std::string text) { return {SignatureFault::Minisign, std::move(text)}; }

// Lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A final line end adds no
  // empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three with an empty one in the
  // middle.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Base64 of the outer text, then UTF-8: the two failures told apart.
std::variant<std::string, VerifyFailure> decoded_text(std::string_view base64_text, std::string_view what) {
  auto bytes = base64_decode(base64_text);
  if (!bytes) return VerifyFailure{SignatureFault::Plain, std::string(what) + " is not valid Base64"};
  std::string text(bytes->begin(), bytes->end());
  if (!valid_utf8(text)) return VerifyFailure{SignatureFault::NotUtf8, std::string(what) + " is not UTF-8 text"};
  return text;
}

// Splits a decoded line into 2 algorithm bytes, 8 key id bytes and N payload bytes. The offsets
// are fixed, so prefix_length has to be 10. The exact size test comes before the copies, which
// would otherwise read past the end of a short line.
template <std::size_t N>
bool decode_exact(std::string_view line, std::size_t prefix_length, std::array<unsigned char, 2>& algorithm,
                  std::array<unsigned char, 8>& key_id, std::array<unsigned char, N>& payload) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != prefix_length + N) return false;
  std::copy_n(bytes->begin(), 2, algorithm.begin());
  std::copy_n(bytes->begin() + 2, 8, key_id.begin());
  std::copy_n(bytes->begin() + 10, N, payload.begin());
  return true;
}

}  // namespace

std::variant<MinisignKey, VerifyFailure> read_public_key(std::string_view configured) {
  if (configured.size() > kSignatureTextLimit) return minisign_fault("the public key is too long");
  auto text = decoded_text(configured, "the public key");
  if (auto* failure = std::get_if<VerifyFailure>(&text)) return *failure;
  const auto lines = lines_of(std::get<std::string>(text));
  std::size_t at = 0;
  // The comment line is optional here: a configured text that holds just the key line is read from
  // index 0.
  if (!lines.empty() && lines[0].starts_with(kUntrusted)) at = 1;
  if (at >= lines.size()) return minisign_fault("the public key has no key line");
  MinisignKey key;
  std::array<unsigned char, 2> algorithm{};
  // The payload array sets N to 32, so the line must decode to exactly 42 bytes.
  if (!decode_exact(lines[at], 10, algorithm, key.key_id, key.key))
    return minisign_fault("the public key is not a minisign key");
  if (algorithm[0] != 'E' || algorithm[1] != 'd') return minisign_fault("the public key's algorithm is not supported");
  return key;
}

std::variant<MinisignSignature, VerifyFailure> read_signature(std::string_view base64_text) {
  if (base64_text.size() > kSignatureTextLimit) return minisign_fault("the signature is too long");
  auto text = decoded_text(base64_text, "the signature");
  if (auto* failure = std::get_if<VerifyFailure>(&text)) return *failure;
  const auto lines = lines_of(std::get<std::string>(text));
  // Expected order: untrusted comment, signature line, trusted comment, global signature. The
  // count is tested first because the indexes below rely on it; lines after the fourth are
  // ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return minisign_fault("the signature is not a minisign signature");
  MinisignSignature signature;
  std::array<unsigned char, 2> algorithm{};
  if (!decode_exact(lines[1], 10, algorithm, signature.key_id, signature.signature))
    return minisign_fault("the signature line cannot be read");
  // Only the case of the second letter differs, and it decides whether verify_minisign checks the
  // file's hash or its raw bytes.
  if (algorithm[0] == 'E' && algorithm[1] == 'D') {
    signature.prehashed = true;
  } else if (algorithm[0] == 'E' && algorithm[1] == 'd') {
    signature.prehashed = false;
  } else {
    return minisign_fault("the signature's algorithm is not supported");
  }
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return minisign_fault("the global signature cannot be read");
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  // The prefix is cut off because the global signature covers only the text after it. The rest
  // must stay byte for byte, since even trimming a blank would make verification fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  return signature;
}

std::optional<VerifyFailure> verify_trusted_comment(os::Signatures& signatures, const MinisignKey& key,
                                                    const MinisignSignature& signature) {
  // Comparing ids first lets a signature from a different key get its own message instead of a
  // plain mismatch.
  if (signature.key_id != key.key_id) return minisign_fault("the update was signed with another key");
  // The signed message is the 64 raw signature bytes followed directly by the comment, in that
  // order. Building the string from iterators keeps zero bytes, which a C string would stop at.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  if (!signatures.ed25519_verify(signature.global_signature, signed_comment, key.key))
    return minisign_fault("the trusted comment's signature does not match");
  return std::nullopt;
}

std::optional<VerifyFailure> verify_minisign(os::Signatures& signatures, const MinisignKey& key,
                                             const MinisignSignature& signature, const PieceReader& read) {
  // The trusted comment first: it is small, and it is what names the version.
  if (auto failure = verify_trusted_comment(signatures, key, signature)) return failure;

  // On the heap, because a 1 MiB array could exhaust a thread's stack.
  auto buffer = std::make_unique<char[]>(kPiece);
  if (signature.prehashed) {
    auto hash = signatures.blake2b512();
    // A piece may be shorter than the buffer, so only the returned length is hashed, and only a
    // length of 0 ends the loop.
    while (true) {
      auto got = read(buffer.get(), kPiece);
      if (!got) return VerifyFailure{SignatureFault::Plain, "the downloaded file could not be read"};
      if (*got == 0) break;
      hash->update(std::string_view(buffer.get(), *got));
    }
    const auto digest = hash->finish();
    const std::string_view message(reinterpret_cast<const char*>(digest.data()), digest.size());
    if (!signatures.ed25519_verify(signature.signature, message, key.key))
      return minisign_fault("the signature does not match the downloaded file");
    return std::nullopt;
  }
  std::string whole;
  while (true) {
    auto got = read(buffer.get(), kPiece);
    if (!got) return VerifyFailure{SignatureFault::Plain, "the downloaded file could not be read"};
    if (*got == 0) break;
    // Tested before appending, so the string never grows past the limit; a file of exactly 64 MiB
    // still passes.
    if (whole.size() + *got > kLegacySignedLimit)
      return minisign_fault("the file is too large for a legacy signature");
    whole.append(buffer.get(), *got);
  }
  if (!signatures.ed25519_verify(signature.signature, whole, key.key))
    return minisign_fault("the signature does not match the downloaded file");
  return std::nullopt;
}

std::optional<std::string> trusted_field(std::string_view comment, std::string_view name) {
  std::size_t at = 0;
  // With `<=`, a comment that ends in a separator gives one last empty field, which cannot match.
  // After the last field, at becomes size + 1 and the loop ends.
  while (at <= comment.size()) {
    std::size_t end = comment.find_first_of("\t ", at);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(at, end - at);
    // The colon must follow the name directly, so "version" does not match "versions:2". In
    // "timestamp:5\tversion:2.0.1" it yields "2.0.1". The first match wins, and "version:" yields
    // an empty string rather than nothing.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
      return std::string(field.substr(name.size() + 1));
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace corvanth
