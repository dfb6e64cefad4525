// The credential store on the Secret Service (libsecret). Items carry the
// attributes service and account, so `secret-tool lookup service … account …`
// finds them; the collection is the default one, which must be unlocked:
// nothing here ever asks for a password.
#include "os/credential_store.h"

#include <libsecret/secret.h>

#include <string>

namespace corvanth::os {

namespace {

const SecretSchema* schema() {
  // DONT_MATCH_NAME: items made by other tools with the same attributes count as ours.
  static const SecretSchema kSchema = {
      "app.corvanth.desktop.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// The service's connection; nothing when no Secret Service answers on the bus.
SecretService* service_or_none() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error) g_error_free(error);
  return service;
}

class SecretStore final : public CredentialStore {
 public:
  std::optional<std::string> load(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                a.c_str(), nullptr);
    if (error) g_error_free(error);
    if (!secret) return std::nullopt;
    std::string text(secret);
    secret_password_free(secret);
    return text;
  }

  std::optional<CredentialFault> save(std::string_view service, std::string_view account,
                                      std::string_view secret) override {
    SecretService* connection = service_or_none();
    if (!connection) return CredentialFault::Unavailable;
    g_object_unref(connection);
    const std::string s(service), a(account), value(secret);
    const std::string label = "Corvanth sign-in (" + a + ")";
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       value.c_str(), nullptr, &error, "service", s.c_str(),
                                                       "account", a.c_str(), nullptr);
    if (error) {
      const bool unavailable = error->domain == G_DBUS_ERROR;
      g_error_free(error);
      return unavailable ? CredentialFault::Unavailable : CredentialFault::WriteFailed;
    }
    return stored ? std::nullopt : std::optional(CredentialFault::WriteFailed);
  }

  void remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) g_error_free(error);
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  static SecretStore store;
  return store;
}

}  // namespace corvanth::os
