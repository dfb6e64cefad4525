/*
 * Runs one browser sign-in from the click to the stored session. start_sign_in claims the busy
 * flag and starts a thread, where sign_in_with_browser binds the port, opens the authorize link
 * and polls the listener. Each request line goes through read_callback, which tells strangers'
 * requests from this attempt's answer by the path and the state. A matching code is exchanged for
 * tokens, and store_session keeps them. The outcome goes to the browser tab while its connection
 * is still open, and then to the account status.
 */
#include "auth/sign_in.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "auth/account_status.h"
#include "auth/session.h"
#include "support/base64.h"
#include "support/text.h"

namespace corvanth {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest the attempt waits for the listener before it looks at its
// deadline, a sign-out and the program's end again.
constexpr auto kPoll = std::chrono::milliseconds(100);

// The WHATWG form serializer: letters, digits and *-._ stay, space is "+".
std::string url_form_encode(std::string_view text) {
  // The loop reads unsigned chars so that bytes above 127 give valid indexes into this table. The
  // byte 0xE9 becomes "%E9" (14 and 9), and "profile email" becomes "profile+email".
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the form encoding: "a+b%2Bc" gives "a b+c". A "%" without two hex digits after it is kept
// as it stands, so "100%" and "%zz" come through unchanged. The result is bytes and need not be
// valid UTF-8.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::string base64url(const unsigned char* data, std::size_t size) {
  std::string text = base64_encode(data, size);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Pkce new_pkce(os::Crypto& crypto) {
  Pkce pkce;
  // 32 random bytes become 43 characters once the fill is gone, the shortest verifier PKCE
  // permits. The challenge hashes the verifier's text, not the raw bytes, because the service
  // repeats the hash on the text it receives. The state is drawn separately, so seeing it in a URL
  // reveals nothing about the verifier.
  const auto verifier = crypto.random_bytes(32);
  pkce.verifier = base64url(verifier.data(), verifier.size());
  const auto digest = crypto.sha256(pkce.verifier);
  pkce.challenge = base64url(digest.data(), digest.size());
  const auto state = crypto.random_bytes(32);
  pkce.state = base64url(state.data(), state.size());
  return pkce;
}

// The path must stay the one read_callback compares with, or the browser's answer is treated as a
// stranger's request.
std::string redirect_uri(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

Outcome<std::string> authorize_url(std::string_view issuer, std::string_view client_id, std::string_view redirect,
                                   const Pkce& pkce) {
  std::string address = std::string(issuer) + "/oauth/authorize";
  if (url_host(address).empty()) return Failure{"the sign-in service's address is not an http or https address"};
  // A query added behind "#" would belong to the fragment, which browsers do not send.
  const std::size_t fragment = address.find('#');
  if (fragment != std::string::npos) address.erase(fragment);
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"response_type", "code"},         {"client_id", client_id},
      {"redirect_uri", redirect},        {"scope", "profile email offline_access"},
      {"state", pkce.state},             {"code_challenge", pkce.challenge},
      {"code_challenge_method", "S256"}};
  std::string query;
  for (const auto& [name, value] : pairs) {
    if (!query.empty()) query.push_back('&');
    query += url_form_encode(name) + "=" + url_form_encode(value);
  }
  // Joins the query to whatever the address already has: no "?" gets one, a "?" at the very end is
  // reused, and an existing query is continued with "&".
  const std::size_t mark = address.find('?');
  if (mark == std::string::npos)
    address += "?" + query;
  else if (mark + 1 == address.size())
    address += query;
  else
    address += "&" + query;
  return address;
}

// Names are compared after decoding, and empty pairs from "&&" are skipped. Only the first "="
// splits a pair, so "code=a=b" gives "a=b". A bare "code" gives an empty string, while nullopt
// means the name does not occur.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    if (key != name) continue;
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

CallbackAnswer read_callback(std::string_view line, std::string_view expected_state) {
  // Invalid UTF-8 empties the line, so the target below is empty too and the request is treated as
  // not ours.
  if (!valid_utf8(line)) line = {};
  // The method (not looked at) and the request target.
  std::size_t at = 0;
  auto word = [&]() -> std::string_view {
    while (at < line.size() && is_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    return line.substr(start, at - start);
  };
  word();
  const std::string_view target = word();
  if (target.empty() || target.front() != '/') return NotOurs{};
  const std::string_view before_fragment = target.substr(0, target.find('#'));
  const std::size_t mark = before_fragment.find('?');
  // The path must match exactly: "/callback?code=x" passes, "/callback/" does not. With no "?",
  // mark is npos and the whole target is compared.
  if (before_fragment.substr(0, mark) != "/callback") return NotOurs{};
  const std::string_view query = mark == std::string_view::npos ? std::string_view() : before_fragment.substr(mark + 1);
  // The state is looked at first: an error without the right state is not this attempt's.
  const auto state = query_value(query, "state");
  if (!state || *state != expected_state) return CallbackFailure{std::string(kMismatchText)};
  if (const auto error = query_value(query, "error"))
    return CallbackFailure{std::string(*error == "access_denied" ? kCancelledText : kRefusedText)};
  const auto code = query_value(query, "code");
  if (!code || code->empty()) return CallbackFailure{std::string(kIncompleteText)};
  return CallbackCode{*code};
}

// The redirect must be the same string that went into the authorize link, and the verifier the one
// behind its challenge; otherwise an OAuth service refuses the code.
Outcome<Tokens> exchange_code(os::Http& http, std::string_view issuer, std::string_view code,
                              std::string_view redirect, std::string_view client_id, std::string_view verifier) {
  return post_token_form(http, issuer,
                         {{"grant_type", "authorization_code"},
                          {"code", std::string(code)},
                          {"redirect_uri", std::string(redirect)},
                          {"client_id", std::string(client_id)},
                          {"code_verifier", std::string(verifier)}});
}

// port_held_text recognises another Corvanth listener by this title, so the two must change
// together.
std::string browser_page(std::string_view text) {
  return "<!doctype html><meta charset=utf-8><title>Corvanth</title><body style=\""
         "font:16px system-ui;display:grid;place-items:center;height:90vh;color:#030b3b\"><p>" +
         html_escape(text) + "</p></body>";
}

std::string page_answer(std::string_view status, std::string_view text) {
  // The body is built first because Content-Length needs its size in bytes after escaping.
  const std::string body = browser_page(text);
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + body;
}

std::string port_held_text(os::Loopback& loopback, std::uint16_t port, std::string_view reason) {
  // Our listener answers any other path with its own page; the request names
  // no callback, so a waiting sign-in goes on waiting.
  const auto answer = loopback.ask(port, "GET / HTTP/1.0\r\n\r\n", std::chrono::seconds(1), 4096);
  const std::string number = std::to_string(port);
  if (!answer)
    return "Corvanth couldn't wait for the sign-in on port " + number + ": " + std::string(reason);
  if (answer->find("<title>Corvanth</title>") != std::string::npos) return std::string(kPortTakenText);
  return "Another program is using port " + number +
         ", which Corvanth signs in through. Close that program, then try again.";
}

Outcome<std::optional<std::string>> sign_in_with_browser(const AuthContext& ctx) {
  const Endpoints endpoints = ctx.endpoints();
  const Pkce pkce = new_pkce(ctx.crypto);
  // The port is bound before the link is opened, so a browser that answers at once finds the
  // listener ready. A failure here ends the attempt without opening anything.
  auto bound = ctx.loopback.listen(ctx.sign_in_port);
  if (auto* reason = std::get_if<std::string>(&bound)) return Failure{port_held_text(ctx.loopback, ctx.sign_in_port, *reason)};
  std::unique_ptr<os::LoopbackListener> listener = std::move(std::get<0>(bound));
  const std::string redirect = redirect_uri(ctx.sign_in_port);
  auto address = authorize_url(endpoints.oauth_issuer, endpoints.oauth_client_id, redirect, pkce);
  if (auto* failure = std::get_if<Failure>(&address)) return *failure;
  const std::string& link = std::get<std::string>(address);
  // Set from the main thread when no program could open the link; the wait
  // goes on, since the person can still copy the link into a browser.
  auto unopened = std::make_shared<std::atomic<bool>>(false);
  bool told_unopened = false;
  // The callback holds its own share of the flag, since it may run after this function has
  // returned. It only sets the flag; the loop below reports it, once.
  open_link(ctx.shell, link, "SIGN_IN_LINK", ctx.environment, [unopened](const std::string&) { unopened->store(true); });
  if (ctx.browser_wait) ctx.browser_wait(true);
  emit_account(ctx, std::string(kFinishInBrowserText), link);

  // The time starts after the link was handed over. Each wait below is at most 100 ms and is cut
  // to what is left, so 30 ms before the deadline it waits 30. Rounding up turns a remaining 0.4
  // ms into 1 ms, which avoids a zero wait.
  const auto deadline = SteadyClock::now() + ctx.sign_in_wait;
  for (;;) {
    if (ctx.auth.sign_in_cancelled.load() || ctx.stop.stop_requested()) return Failure{std::string(kCancelledText)};
    // Looked at before every request, so a stream of strangers' connections
    // cannot keep the attempt past its deadline either.
    const auto now = SteadyClock::now();
    if (now >= deadline) return Failure{std::string(kTooLongText)};
    if (!told_unopened && unopened->load()) {
      told_unopened = true;
      emit_account(ctx, std::string(kBrowserUnopenedText), link);
    }
    // The listener reads every connection at once, each with its own time
    // limits, so idle or trickling clients never keep the callback waiting.
    os::Waited waited =
        listener->next(std::min<std::chrono::milliseconds>(kPoll, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    if (std::holds_alternative<os::NoneWaiting>(waited)) continue;
    if (auto* fault = std::get_if<os::ListenerFault>(&waited)) return Failure{fault->reason};
    os::LoopbackRequest& request = std::get<os::LoopbackRequest>(waited);
    const std::string& line = request.line;
    auto& connection = request.connection;
    const CallbackAnswer answer = read_callback(line, pkce.state);
    if (std::holds_alternative<NotOurs>(answer)) {
      connection->write_all(page_answer("404 Not Found", kNothingHereText));
      continue;
    }
    // The text also serves as the marker for a wrong state, so no other callback failure may use
    // kMismatchText. The remaining failures carried the right state and end the attempt.
    if (auto* failure = std::get_if<CallbackFailure>(&answer)) {
      connection->write_all(page_answer("400 Bad Request", failure->text));
      // Anyone on this machine can reach the listener: a request that does
      // not carry this attempt's state is answered and the wait goes on.
      if (failure->text == kMismatchText) continue;
      return Failure{failure->text};
    }
    const std::string& code = std::get<CallbackCode>(answer).code;
    Outcome<std::optional<std::string>> outcome = Failure{""};
    // The browser's connection stays open during the exchange, so the tab can show how the sign-in
    // really ended and not just that a code arrived.
    auto tokens = exchange_code(ctx.http, endpoints.oauth_issuer, code, redirect, endpoints.oauth_client_id,
                                pkce.verifier);
    if (auto* failure = std::get_if<Failure>(&tokens)) {
      outcome = *failure;
    } else if (ctx.auth.sign_in_cancelled.load()) {
      // Signed out while the code was exchanged: nothing is kept.
      const Tokens& got = std::get<Tokens>(tokens);
      if (got.refresh_token)
        revoke_token(ctx, endpoints.oauth_issuer, endpoints.oauth_client_id, *got.refresh_token);
      outcome = Failure{std::string(kCancelledText)};
    } else {
      // There is no earlier refresh token to fall back on and no epoch to respect: a new sign-in
      // replaces the session that is there.
      outcome = store_session(ctx, endpoints, std::get<Tokens>(tokens), std::nullopt);
    }
    const bool ok = std::holds_alternative<std::optional<std::string>>(outcome);
    // The tab gets status 200 even for a failure, with the failure's sentence as its text. A
    // message that comes with a success is left to the account status.
    connection->write_all(page_answer("200 OK", ok ? kSignedInPageText : std::get<Failure>(outcome).text));
    return outcome;
  }
}

void start_sign_in(const AuthContext& ctx) {
  // exchange returns the old value, so of two simultaneous calls just one sees false and goes on.
  // The cancel flag is cleared only after that; clearing it earlier would let a second click undo
  // the cancelling of a running attempt.
  if (ctx.auth.busy.exchange(true)) return;
  ctx.auth.sign_in_cancelled.store(false);
  auto task = [ctx] {
    Outcome<std::optional<std::string>> outcome = Failure{""};
    try {
      outcome = sign_in_with_browser(ctx);
    } catch (const std::exception& error) {
      outcome = Failure{std::string("Corvanth ran into a problem: ") + error.what()};
    }
    // Reached after an exception too, since the catch above turns it into an outcome. busy is
    // released before the status goes out, so whoever reacts to the message can start again at
    // once.
    ctx.auth.busy.store(false);
    if (ctx.browser_wait) ctx.browser_wait(false);
    if (auto* failure = std::get_if<Failure>(&outcome))
      emit_account(ctx, failure->text, std::nullopt);
    else
      emit_account(ctx, std::get<std::optional<std::string>>(outcome), std::nullopt);
  };
  try {
    ctx.start_thread(task);
  } catch (const std::exception& error) {
    // The task that would release busy never ran, and leaving it set would make later calls return
    // without doing anything.
    ctx.auth.busy.store(false);
    std::fprintf(stderr, "CORVANTH_AUTH the sign-in could not start: %s\n", error.what());
  }
}

}  // namespace corvanth
