#include "auth/account_status.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "auth/session.h"
#include "auth/sign_in.h"
#include "dispatch/dispatcher.h"
#include "shell/shell.h"

namespace corvanth {

namespace {

using Ordered = nlohmann::ordered_json;

Ordered optional_text(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

std::string dump(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

}  // namespace

std::string account_status_json(const AccountStatus& status) {
  Ordered out = Ordered::object();
  out["signedIn"] = status.signed_in;
  out["busy"] = status.busy;
  out["email"] = optional_text(status.email);
  out["message"] = optional_text(status.message);
  out["link"] = optional_text(status.link);
  return dump(out);
}

AccountStatus get_account(Auth& auth) {
  AccountStatus status;
  std::lock_guard lock(auth.lock);
  status.signed_in = auth.session.has_value();
  status.busy = auth.busy.load();
  if (auth.session) status.email = auth.session->email;
  return status;
}

void emit_account(const AuthContext& ctx, std::optional<std::string> message, std::optional<std::string> link) {
  AccountStatus status = get_account(ctx.auth);
  status.message = std::move(message);
  status.link = std::move(link);
  ctx.shell.emit_to("settings", "account", account_status_json(status));
  ctx.shell.emit_to("player", "player:preferences", "null");
}

void revoke_token(const AuthContext& ctx, std::string_view issuer, std::string_view client_id, std::string_view token) {
  os::HttpRequest request;
  request.method = "POST";
  request.url = std::string(issuer) + "/oauth/token/revoke";
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_body({{"token", std::string(token)}, {"client_id", std::string(client_id)}});
  send_with_token(ctx.http, request);
}

void sign_out(const AuthContext& ctx) {
  Auth& auth = ctx.auth;
  std::optional<AuthSession> taken;
  {
    std::lock_guard lock(auth.lock);
    taken = std::move(auth.session);
    auth.session.reset();
    auth.epoch.fetch_add(1);
  }
  if (auth.busy.load()) auth.sign_in_cancelled.store(true);
  const Endpoints endpoints = ctx.endpoints();
  std::string session_token = taken ? taken->refresh_token : std::string();
  auto forget = [ctx, endpoints, session_token] {
    std::optional<std::string> stored;
    {
      // After any refresh that was running: it may have saved a rotated token.
      std::lock_guard store(ctx.auth.store_lock);
      stored = load_refresh_token(ctx);
      delete_refresh_token(ctx);
    }
    if (!session_token.empty()) revoke_token(ctx, endpoints.oauth_issuer, endpoints.oauth_client_id, session_token);
    // A token rotated by a refresh that was running is revoked too; without
    // a session, what the store held is deleted but not revoked.
    if (!session_token.empty() && stored && !stored->empty() && *stored != session_token)
      revoke_token(ctx, endpoints.oauth_issuer, endpoints.oauth_client_id, *stored);
  };
  try {
    ctx.start_thread(forget);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "CORVANTH_AUTH signing out in the background failed to start: %s\n", error.what());
  }
  emit_account(ctx, std::string(kSignedOutText), std::nullopt);
}

std::string api_access_json(const AuthContext& ctx, bool with_token) {
  std::optional<std::string> token;
  try {
    if (with_token) token = access_token(ctx);
  } catch (const std::exception&) {
    token.reset();
  }
  Ordered out = Ordered::object();
  out["apiUrl"] = ctx.endpoints().api_url;
  out["token"] = optional_text(token);
  out["version"] = std::string(ctx.version);
  out["platform"] = "windows";
  return dump(out);
}

void install_auth_commands(Dispatcher& dispatcher, const AuthContext& ctx) {
  dispatcher.set_body("sign_in", [ctx](const Call&) {
    ctx.used.store(true);
    start_sign_in(ctx);
    return Answer::ok();
  });
  dispatcher.set_body("sign_out", [ctx](const Call&) {
    sign_out(ctx);
    return Answer::ok();
  });
  dispatcher.set_body("get_account", [ctx](const Call&) {
    return Answer::ok_text(account_status_json(get_account(ctx.auth)));
  });
  dispatcher.set_body("api_access", [ctx](const Call& call) {
    // A token is for the player window's API client alone; the settings
    // window asks only for the platform.
    return Answer::ok_text(api_access_json(ctx, call.window == "player"));
  }, ctx.network);  // a refresh waits for the network
}

}  // namespace corvanth
