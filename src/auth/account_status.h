#pragma once
// The account as the settings window shows it (`AccountStatus`, the
// "account" event), sign-out with the revocation of its refresh token, and
// `api_access`, which hands the player window a usable token (and the other
// windows the same answer without one).
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_context.h"

namespace corvanth {

class Dispatcher;

inline constexpr std::string_view kSignedOutText = "You're signed out.";

struct AccountStatus {
  bool signed_in = false;
  bool busy = false;
  std::optional<std::string> email;
  std::optional<std::string> message;
  std::optional<std::string> link;
};

// {signedIn, busy, email, message, link}, every key always, in that order.
std::string account_status_json(const AccountStatus& status);

// Reads the session under its lock only (never behind a refresh).
AccountStatus get_account(Auth& auth);
// Sends "account" to "settings", then "player:preferences" to "player".
void emit_account(const AuthContext& ctx, std::optional<std::string> message, std::optional<std::string> link);

// Main thread: drops the session at once, stops a waiting browser sign-in,
// and leaves the store deletion and the revocation to an unnamed thread
// (they wait for a running refresh, which the main thread must not).
void sign_out(const AuthContext& ctx);
// POST {issuer}/oauth/token/revoke; the answer and any failure are ignored.
void revoke_token(const AuthContext& ctx, std::string_view issuer, std::string_view client_id, std::string_view token);

// {apiUrl, token, version, platform}; a worker thread (it may wait for a
// refresh). Without `with_token` the token is null and nothing is refreshed.
std::string api_access_json(const AuthContext& ctx, bool with_token = true);

// sign_in, sign_out, get_account and api_access (whose token goes to the
// "player" window alone).
void install_auth_commands(Dispatcher& dispatcher, const AuthContext& ctx);

}  // namespace corvanth
