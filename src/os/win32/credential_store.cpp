// The credential store on the Windows Credential Manager: one generic
// credential per (service, account), its target "{account}.{service}", the
// user name the account and the secret's UTF-8 bytes as the blob.
#include "os/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <string>
#include <vector>

#include "os/win32/wide.h"

namespace corvanth::os {

namespace {

// The account comes first: account "anna" and service "mail" give "anna.mail". load, save and
// remove all build their key here, so a change to the order or the dot would leave credentials
// that are already stored out of reach.
std::wstring target(std::string_view service, std::string_view account) {
  return win32::to_wide(std::string(account) + "." + std::string(service));
}

class CredentialManager final : public CredentialStore {
 public:
  // Any failed read answers nothing, so a caller can't tell a missing credential from a store that
  // could not be reached.
  std::optional<std::string> load(std::string_view service, std::string_view account) override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target(service, account).c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
    // The blob carries its own length and no terminator, so the size must be passed along.
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    // Wipes the system's copy before its memory is given back; after CredFree the pointer must not
    // be touched.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    return secret;
  }

  std::optional<CredentialFault> save(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
    // Checked before anything is copied, which also keeps the size within a DWORD for the cast
    // below.
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) return CredentialFault::WriteFailed;
    std::wstring name = target(service, account);
    std::wstring user = win32::to_wide(account);
    // CREDENTIALW takes non-const pointers, so the name, the user and the secret each get a
    // writable copy that has to outlive CredWriteW.
    std::vector<BYTE> blob(secret.begin(), secret.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    // The credential outlasts the logon session but stays on this machine instead of roaming with
    // the user's profile.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // Replaces a credential of the same target and type, so saving twice keeps only the later
    // secret.
    const bool written = CredWriteW(&credential, 0);
    // Taken right after the write, before another call can change the thread's last error.
    const DWORD error = written ? 0 : GetLastError();
    SecureZeroMemory(blob.data(), blob.size());
    if (written) return std::nullopt;
    return error == ERROR_NO_SUCH_LOGON_SESSION ? CredentialFault::Unavailable : CredentialFault::WriteFailed;
  }

  // The result is dropped: removing a credential that isn't there looks the same to the caller as
  // removing one that is.
  void remove(std::string_view service, std::string_view account) override {
    CredDeleteW(target(service, account).c_str(), CRED_TYPE_GENERIC, 0);
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  static CredentialManager store;
  return store;
}

}  // namespace corvanth::os
