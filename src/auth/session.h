#pragma once
// The signed-in session: storing it after a token answer, handing out a
// usable access token (refreshed when 60 seconds or less remain), the stored
// refresh token in the system credential store, and the start-up restore.
// Worker threads only, except session_info (brief lock, any thread).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_context.h"
#include "auth/requests.h"

namespace corvanth {

inline constexpr std::string_view kCredentialAccount = "refresh-token";
inline constexpr std::string_view kNoStayingText = "The sign-in service didn't allow staying signed in.";
inline constexpr std::string_view kKeychainMissingText = "The system keychain isn't available.";
inline constexpr std::string_view kKeychainWriteText = "Corvanth couldn't save your sign-in in the system keychain.";
inline constexpr std::string_view kNoEmailText = "Signed in, but Corvanth's server can't be reached right now.";
inline constexpr std::string_view kExpiredText = "Your sign-in expired. Please sign in again.";

struct SessionInfo {
  bool exists = false;
  std::uint64_t serial = 0;
};

// Success with an optional message for the user, or the failure text. With
// `only_at_epoch`, nothing is stored when another session was stored or
// dropped since that epoch (the restore's guard); the answer is then a
// failure with an empty text.
Outcome<std::optional<std::string>> store_session(const AuthContext& ctx, const Endpoints& endpoints,
                                                  const Tokens& tokens,
                                                  std::optional<std::string> previous_refresh,
                                                  std::optional<std::uint64_t> only_at_epoch = std::nullopt);

std::optional<std::string> access_token(const AuthContext& ctx);
SessionInfo session_info(Auth& auth);

Outcome<std::optional<std::string>> fetch_email(const AuthContext& ctx, std::string_view api_base,
                                                std::string_view issuer, std::string_view token);

std::optional<std::string> load_refresh_token(const AuthContext& ctx);
std::optional<std::string> save_refresh_token(const AuthContext& ctx, std::string_view token);
void delete_refresh_token(const AuthContext& ctx);

// Starts restore_session on an unnamed thread and returns at once.
void start_restore_session(const AuthContext& ctx);
void restore_session(const AuthContext& ctx);

}  // namespace corvanth
