#pragma once
// Our updater: the manifest at the configured address ({version, url,
// signature}, the signature being the Base64 of a minisign signature file),
// the download streamed to a private file with a size cap and a deadline,
// and the minisign check of that file. The trusted comment carries
// "version:<semver>": an update whose signed version is not the manifest's,
// or is not newer than the running one, is refused as a bad signature, so an
// old signed build can never be offered again.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "updates/desk.h"
#include "updates/minisign.h"

namespace corvanth {

struct NoUpdate {};
struct CheckFailure {
  std::string text;
};
using CheckOutcome = std::variant<NoUpdate, UpdateRecord, CheckFailure>;

struct DownloadFailure {
  SignatureFault kind = SignatureFault::Plain;
  std::string text;
  // One of the two kinds that point to a bad signature rather than a bad connection.
  bool signature() const { return kind != SignatureFault::Plain; }
};
using DownloadOutcome = std::variant<std::shared_ptr<os::StagedFile>, DownloadFailure>;

// The manifest as read from its JSON text: a failure for anything that is not
// {version, url, signature} with a strict version and an address that may be
// fetched (https, or plain http to this machine); nothing newer when the
// version is not above the running one.
CheckOutcome read_manifest(std::string_view text, std::string_view running);

class Updater {
 public:
  // Fails when there is no manifest address or the public key cannot be read.
  static std::variant<Updater, std::string> make(const UpdateDesk& desk);

  CheckOutcome check() const;
  // The update streamed to a new private file, which is checked before it is
  // answered; on any failure the file is gone.
  DownloadOutcome download(const UpdateRecord& record) const;

 private:
  Updater(const UpdateDesk& desk, MinisignKey key) : desk_(&desk), key_(key) {}
  const UpdateDesk* desk_;
  MinisignKey key_;
};

// The whole check of a file that claims to be `record`: the signature by the
// configured key over its bytes and over the trusted comment, whose version
// must be the record's and newer than `running`.
std::optional<VerifyFailure> verify_update(os::Signatures& signatures, const MinisignKey& key,
                                           const UpdateRecord& record, std::string_view running,
                                           os::StagedFile& file);

}  // namespace corvanth
