/*
 * Turns token answers into a signed-in session, keeps its refresh token in the credential store,
 * and brings the session back at start-up. Sign-in and restore both end in store_session;
 * access_token then hands out that session's token and renews it near its end. Two locks are
 * involved: store_lock covers the credential store and is held even across a renewal request,
 * while lock covers the session itself and is held briefly. Where both are needed, store_lock
 * comes first, because mixing the order could deadlock.
 */
#include "auth/session.h"

#include <algorithm>
#include <cstdio>

#include "auth/account_status.h"

namespace corvanth {

namespace {

using Clock = std::chrono::steady_clock;

// now + seconds, kept inside the clock's range (a lifetime of centuries is
// as good as forever).
Clock::time_point expiry(Clock::time_point now, std::uint64_t seconds) {
  // 100 years is 3,153,600,000 seconds, about 3.15e18 nanoseconds, which still fits a signed
  // 64-bit count (about 9.22e18). Taking the minimum before the cast keeps a huge lifetime from
  // turning negative.
  constexpr std::uint64_t kLongest = 100ull * 365 * 24 * 3600;
  return now + std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongest)));
}

FormPairs refresh_pairs(std::string_view refresh, const Endpoints& endpoints) {
  return {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh)},
          {"client_id", endpoints.oauth_client_id}};
}

std::optional<std::string> optional_email(const strict_json::Value& value, std::string_view type) {
  using namespace strict_json;
  if (value.kind != Kind::Object) fail(value, invalid_type(value, type));
  std::optional<std::string> email;
  read_record(value, type, {"email"}, [&](std::size_t, const Value& v) {
    if (v.kind != Kind::Null) email = read_string(v);
  });
  return email;
}

os::HttpRequest bearer_get(std::string url, std::string_view token) {
  os::HttpRequest request;
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return request;
}

}  // namespace

// Load, save and delete share one key, the identifier plus kCredentialAccount. They take no lock
// themselves; their callers here hold store_lock.
std::optional<std::string> load_refresh_token(const AuthContext& ctx) {
  return ctx.credentials.load(ctx.identifier, kCredentialAccount);
}

// The optional carries the error: nullopt means saved, a value is the sentence for the user.
std::optional<std::string> save_refresh_token(const AuthContext& ctx, std::string_view token) {
  auto fault = ctx.credentials.save(ctx.identifier, kCredentialAccount, token);
  if (!fault) return std::nullopt;
  return std::string(*fault == os::CredentialFault::Unavailable ? kKeychainMissingText : kKeychainWriteText);
}

void delete_refresh_token(const AuthContext& ctx) { ctx.credentials.remove(ctx.identifier, kCredentialAccount); }

// Success with nullopt means that no address was found. The two sources are judged differently: an
// unusable API answer is a Failure, whereas an unusable userinfo answer merely counts as no
// address. Getting no answer at all is a Failure from either.
Outcome<std::optional<std::string>> fetch_email(const AuthContext& ctx, std::string_view api_base,
                                                std::string_view issuer, std::string_view token) {
  const os::HttpResult me = send_with_token(ctx.http, bearer_get(std::string(api_base) + "/v1/me", token));
  if (auto* none = std::get_if<os::HttpNoAnswer>(&me)) return Failure{none->reason};
  auto value = read_json_answer(std::get<os::HttpAnswer>(me));
  if (auto* failure = std::get_if<Failure>(&value)) return *failure;
  try {
    if (auto email = optional_email(std::get<strict_json::Value>(value), "struct Me")) return email;
  } catch (const strict_json::ReadError& error) {
    return Failure{error.with_position()};
  }
  // No address from the API: the sign-in service's userinfo, whatever its status.
  os::HttpRequest request = bearer_get(std::string(issuer) + "/oauth/userinfo", token);
  request.read_any_status = true;
  const os::HttpResult info = send_with_token(ctx.http, request);
  if (auto* none = std::get_if<os::HttpNoAnswer>(&info)) return Failure{none->reason};
  os::HttpAnswer answer = std::get<os::HttpAnswer>(info);
  answer.status = 200;  // the status is not looked at
  auto info_value = read_json_answer(answer);
  if (std::holds_alternative<Failure>(info_value)) return std::optional<std::string>();
  try {
    return optional_email(std::get<strict_json::Value>(info_value), "struct UserInfo");
  } catch (const strict_json::ReadError&) {
    return std::optional<std::string>();
  }
}

Outcome<std::optional<std::string>> store_session(const AuthContext& ctx, const Endpoints& endpoints,
                                                  const Tokens& tokens,
                                                  std::optional<std::string> previous_refresh,
                                                  std::optional<std::uint64_t> only_at_epoch) {
  // A new refresh token wins over the previous one. The restore passes its stored token as the
  // fallback; a sign-in has none, so an answer without a refresh token ends here before anything
  // is changed.
  std::optional<std::string> refresh = tokens.refresh_token ? tokens.refresh_token : std::move(previous_refresh);
  if (!refresh) return Failure{std::string(kNoStayingText)};
  // The e-mail lookup runs before the store is touched, so the store write
  // and the session swap below happen together under the store lock and
  // nothing can come between them.
  std::optional<std::string> message;
  std::optional<std::string> email;
  auto looked_up = fetch_email(ctx, endpoints.api_url, endpoints.oauth_issuer, tokens.access_token);
  if (std::holds_alternative<Failure>(looked_up))
    message = std::string(kNoEmailText);
  else
    email = std::get<std::optional<std::string>>(looked_up);

  Auth& auth = ctx.auth;
  std::lock_guard store(auth.store_lock);
  // Tested under store_lock, so no other store_session can move the epoch between this test and
  // the increment below. A restore that read epoch 0 finds 1 after a sign-in and gives up.
  if (only_at_epoch && auth.epoch.load() != *only_at_epoch) return Failure{""};
  if (auto fault = save_refresh_token(ctx, *refresh)) return Failure{*fault};
  AuthSession session;
  session.access_token = tokens.access_token;
  session.refresh_token = std::move(*refresh);
  session.email = std::move(email);
  session.serial = auth.next_serial.fetch_add(1);
  session.expires_at = expiry(ctx.clock.now(), tokens.expires_in.value_or(3600));
  std::lock_guard lock(auth.lock);
  auth.session = std::move(session);
  auth.epoch.fetch_add(1);
  return message;
}

std::optional<std::string> access_token(const AuthContext& ctx) {
  Auth& auth = ctx.auth;
  // Reads the session, so the caller must hold auth.lock. With exactly 60 seconds left the token
  // is renewed; with 61 it is handed out.
  const auto usable = [&]() -> std::optional<std::string> {
    if (auth.session && auth.session->expires_at > ctx.clock.now() + std::chrono::seconds(60))
      return auth.session->access_token;
    return std::nullopt;
  };
  {
    std::lock_guard lock(auth.lock);
    if (!auth.session) return std::nullopt;
    if (auto token = usable()) return token;
  }
  // One refresh at a time: later callers wait here and then find the new token.
  std::lock_guard store(auth.store_lock);
  std::string refresh;
  std::uint64_t serial = 0;
  {
    // The session may have been renewed or dropped during the wait for store_lock, so it is
    // checked again. Copying the refresh token and serial lets lock go before the slow request.
    std::lock_guard lock(auth.lock);
    if (!auth.session) return std::nullopt;
    if (auto token = usable()) return token;
    refresh = auth.session->refresh_token;
    serial = auth.session->serial;
  }
  const Endpoints endpoints = ctx.endpoints();
  auto answer = post_token_form(ctx.http, endpoints.oauth_issuer, refresh_pairs(refresh, endpoints));
  if (std::holds_alternative<Failure>(answer)) return std::nullopt;
  const Tokens& tokens = std::get<Tokens>(answer);
  // A rotated refresh token is saved before the session takes it.
  if (tokens.refresh_token && save_refresh_token(ctx, *tokens.refresh_token)) return std::nullopt;
  std::lock_guard lock(auth.lock);
  // Signed out (or in again) while the refresh ran: the answer is not ours to keep.
  if (!auth.session || auth.session->serial != serial) return std::nullopt;
  if (tokens.refresh_token) auth.session->refresh_token = *tokens.refresh_token;
  auth.session->access_token = tokens.access_token;
  auth.session->expires_at = expiry(ctx.clock.now(), tokens.expires_in.value_or(3600));
  return tokens.access_token;
}

// The serial stays the same when access_token renews the token and changes when store_session puts
// in a new session.
SessionInfo session_info(Auth& auth) {
  std::lock_guard lock(auth.lock);
  if (!auth.session) return {};
  return {true, auth.session->serial};
}

void restore_session(const AuthContext& ctx) {
  std::uint64_t epoch = 0;
  std::optional<std::string> stored;
  {
    // Epoch and token are read under one lock so that they belong together; the later epoch checks
    // depend on that.
    std::lock_guard store(ctx.auth.store_lock);
    epoch = ctx.auth.epoch.load();
    stored = load_refresh_token(ctx);
  }
  if (!stored) return;
  const Endpoints endpoints = ctx.endpoints();
  auto answer = post_token_form(ctx.http, endpoints.oauth_issuer, refresh_pairs(*stored, endpoints));
  if (auto* failure = std::get_if<Failure>(&answer)) {
    // A network failure says nothing about the token, so it stays stored for another try. Other
    // failures remove it, unless the epoch has moved.
    if (failure->text == NETWORK_TEXT) {
      emit_account(ctx, failure->text, std::nullopt);
      return;
    }
    {
      std::lock_guard store(ctx.auth.store_lock);
      // A sign-in that finished meanwhile has put its own token there.
      if (ctx.auth.epoch.load() != epoch) return;
      delete_refresh_token(ctx);
    }
    emit_account(ctx, std::string(kExpiredText), std::nullopt);
    return;
  }
  auto stored_session = store_session(ctx, endpoints, std::get<Tokens>(answer), stored, epoch);
  if (auto* failure = std::get_if<Failure>(&stored_session)) {
    if (failure->text.empty()) return;  // a sign-in or sign-out came first; theirs stands
    emit_account(ctx, failure->text, std::nullopt);
    return;
  }
  emit_account(ctx, std::get<std::optional<std::string>>(stored_session), std::nullopt);
}

void start_restore_session(const AuthContext& ctx) {
  try {
    ctx.start_thread([ctx] { restore_session(ctx); });
  } catch (const std::exception& error) {
    std::fprintf(stderr, "CORVANTH_AUTH the sign-in could not be restored: %s\n", error.what());
  }
}

}  // namespace corvanth
