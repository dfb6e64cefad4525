#pragma once
// The system credential store: one secret per (service, account) pair, kept
// outside the process across runs (the Secret Service on Linux, the Windows
// Credential Manager). Any thread; each call is bounded by the store's own
// time limit (the D-Bus call's) and never shows a prompt.
#include <optional>
#include <string>
#include <string_view>

namespace corvanth::os {

enum class CredentialFault {
  Unavailable,  // the store cannot be opened (no Secret Service answers, or it is locked)
  WriteFailed,  // it was opened but refused the write
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret; nothing when the store cannot be opened, has no entry, or a read fails.
  virtual std::optional<std::string> load(std::string_view service, std::string_view account) = 0;
  // Replaces any earlier secret of the pair.
  virtual std::optional<CredentialFault> save(std::string_view service, std::string_view account,
                                              std::string_view secret) = 0;
  // A missing entry or any failure is ignored.
  virtual void remove(std::string_view service, std::string_view account) = 0;
};

CredentialStore& system_credential_store();

}  // namespace corvanth::os
