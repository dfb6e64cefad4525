#pragma once
// The browser sign-in: authorization code with PKCE (S256), the redirect to
// a loopback listener on 127.0.0.1, the code exchange and the session store.
// One attempt at a time, on its own unnamed thread; it holds no lock while
// it waits, and ends at its deadline, on sign-out, or with the callback.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/auth_context.h"
#include "auth/requests.h"

namespace corvanth {

inline constexpr std::string_view kFinishInBrowserText = "Finish signing in in your browser.";
inline constexpr std::string_view kBrowserUnopenedText =
    "Your browser didn't open. Copy the link and open it in your browser to finish signing in.";
// The port is held by a Corvanth sign-in that waits there (one of ours
// answers like our listener does).
inline constexpr std::string_view kPortTakenText =
    "Another sign-in is already waiting in your browser. Finish it or close it first.";
inline constexpr std::string_view kTooLongText = "Sign-in took too long. Please try again.";
inline constexpr std::string_view kMismatchText = "The sign-in answer didn't match this attempt. Please try again.";
inline constexpr std::string_view kCancelledText = "Sign-in was cancelled.";
inline constexpr std::string_view kRefusedText = "The sign-in service refused the request. Please try again.";
inline constexpr std::string_view kIncompleteText = "The sign-in answer was incomplete.";
inline constexpr std::string_view kSignedInPageText = "You're signed in to Corvanth. You can close this tab.";
inline constexpr std::string_view kNothingHereText = "Nothing here.";

struct Pkce {
  std::string verifier;
  std::string challenge;
  std::string state;
};

// Base64url (RFC 4648 section 5) without the "=" fill.
std::string base64url(const unsigned char* data, std::size_t size);
Pkce new_pkce(os::Crypto& crypto);

std::string redirect_uri(std::uint16_t port);
// The authorize address: issuer + "/oauth/authorize" with the seven query
// pairs in their order; the parser's text when the issuer is no address.
Outcome<std::string> authorize_url(std::string_view issuer, std::string_view client_id, std::string_view redirect,
                                   const Pkce& pkce);

struct NotOurs {};
struct CallbackCode {
  std::string code;
};
struct CallbackFailure {
  std::string text;
};
using CallbackAnswer = std::variant<NotOurs, CallbackCode, CallbackFailure>;

// What one request line means for the attempt waiting for `expected_state`.
CallbackAnswer read_callback(std::string_view line, std::string_view expected_state);
// The first value of `name` in an application/x-www-form-urlencoded query.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

Outcome<Tokens> exchange_code(os::Http& http, std::string_view issuer, std::string_view code,
                              std::string_view redirect, std::string_view client_id, std::string_view verifier);

// The page the browser is shown, its text HTML-escaped.
std::string browser_page(std::string_view text);
// The whole HTTP answer: status line, headers and the page.
std::string page_answer(std::string_view status, std::string_view text);

// Why the sign-in's port could not be bound, for the person: a Corvanth
// sign-in already waits there, another program holds it, or nobody does
// and the system said `reason`. Asks what holds the port (a second at most).
std::string port_held_text(os::Loopback& loopback, std::uint16_t port, std::string_view reason);

// Success with an optional message, or a failure text.
Outcome<std::optional<std::string>> sign_in_with_browser(const AuthContext& ctx);
// Starts an attempt unless one is running (one atomic swap of `busy`).
void start_sign_in(const AuthContext& ctx);

}  // namespace corvanth
