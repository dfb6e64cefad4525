/*
 * Answers questions about the signed-in account as JSON text. Each reader asks for an access token
 * first and gives a fixed signed-out text when there is none; otherwise it sends its requests in
 * turn and fills an ordered object, so keys come out as inserted. Consents and the notice are read
 * strictly into typed fields, while voices, limits and the history consents pass through as the
 * service sent them. install_account_commands ties the readers to command names and catches what
 * they throw. Saves share one mutex, and the notice goes through a cache the caller owns.
 */
#include "account/account.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "auth/requests.h"
#include "auth/session.h"
#include "dispatch/dispatcher.h"
#include "shell/shell.h"

namespace corvanth {

namespace {

using Ordered = nlohmann::ordered_json;
using strict_json::Kind;
using strict_json::Value;

// Indent -1 gives compact text. The replace handler writes U+FFFD for invalid UTF-8, where the
// default one would throw, so odd bytes in a service text can't make an answer fail here.
std::string dump(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

// The service's answer as it came, its keys in their order (of a key named
// twice, the last value at the first place).
Ordered as_it_came(const Value& value) {
  // Each number keeps the form it was read in: one held as Float 5.0 is written 5.0, not 5, and
  // large unsigned values don't pass through a double.
  switch (value.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return value.boolean;
    case Kind::Number:
      switch (value.number.form) {
        case strict_json::Number::Form::Unsigned: return value.number.unsigned_value;
        case strict_json::Number::Form::Negative: return value.number.negative_value;
        case strict_json::Number::Form::Float: return value.number.float_value;
      }
      return nullptr;
    case Kind::String: return value.text;
    case Kind::Array: {
      Ordered out = Ordered::array();
      for (const Value& item : value.items) out.push_back(as_it_came(item));
      return out;
    }
    case Kind::Object: {
      Ordered out = Ordered::object();
      // Assigning through the key is what handles repeats: {"a":1,"b":2,"a":3} becomes
      // {"a":3,"b":2}. push_back would keep both entries.
      for (const auto& member : value.members) out[member.key] = as_it_came(member.value);
      return out;
    }
  }
  return nullptr;
}

// Null for a missing key and for a value that is not an object, so a caller can step inward
// without checking kinds first. The pointer reaches into `object` and lives no longer than it
// does.
const Value* member(const Value& object, std::string_view key) {
  if (object.kind != Kind::Object) return nullptr;
  const Value* found = nullptr;
  for (const auto& m : object.members)
    if (m.key == key) found = &m.value;  // the last of a repeated key, as JSON readers take it
  return found;
}

// Takes null so that the result of member() can be passed straight in. Only whole-number forms
// count: 9223372036854775807 is accepted, 9223372036854775808 and anything held as Float give
// nullopt.
std::optional<std::int64_t> as_i64(const Value* value) {
  if (!value || value->kind != Kind::Number) return std::nullopt;
  if (value->number.form == strict_json::Number::Form::Negative) return value->number.negative_value;
  if (value->number.form == strict_json::Number::Form::Unsigned &&
      value->number.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(value->number.unsigned_value);
  return std::nullopt;
}

// Null when the request failed. The pointer reaches into the outcome, so the outcome has to be a
// named local that outlives it, as it is in the readers below.
template <class T>
const Value* success(const Outcome<T>& outcome) {
  return std::get_if<Value>(&outcome);
}

// Only for an outcome already known to have failed: std::get throws when it holds a value instead.
std::string text_of(const Outcome<Value>& outcome) { return std::get<Failure>(outcome).text; }

Ordered optional_text(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

// These signed-out texts carry the same keys, in the same order, as the records their readers
// build below; a key added to one belongs in the other too. They also serve as the answer when a
// command throws, so here "signedIn":false does not prove that nobody is signed in.
std::string signed_out_plan() {
  return R"({"signedIn":false,"plan":null,"credits":null,"creditsTotal":null})";
}
std::string signed_out_voices() { return R"({"signedIn":false,"voices":null,"premium":false,"problem":null})"; }
std::string signed_out_history() { return R"({"signedIn":false,"consents":null,"limits":null,"problem":null})"; }
std::string signed_out_consents() {
  return R"({"signedIn":false,"app":false,"title":false,"analytics":false,"problem":null})";
}
std::string signed_out_notice() { return R"({"signedIn":false,"notice":null,"problem":null})"; }

struct Consent {
  std::string category;
  bool granted = false;
};

// Strict as a whole: one malformed entry throws and no part of the list is used. The optional
// tells a missing `categories` from an empty one: [] gives an empty vector, an absent key fails.
std::vector<Consent> read_consents(const Value& value) {
  using namespace strict_json;
  std::optional<std::vector<Consent>> categories;
  read_record(value, "struct Consents", {"categories"}, [&](std::size_t, const Value& list) {
    if (list.kind != Kind::Array) fail(list, invalid_type(list, "a sequence"));
    categories.emplace();
    for (const Value& item : list.items) {
      Consent consent;
      bool has_category = false, has_granted = false;
      read_record(item, "struct Consent", {"category", "granted"}, [&](std::size_t field, const Value& v) {
        // `field` is the position in the name list passed to read_record, so 0 is category and 1
        // is granted; reordering that list means changing this test.
        if (field == 0) {
          consent.category = read_string(v);
          has_category = true;
        } else {
          consent.granted = read_bool(v);
          has_granted = true;
        }
      });
      if (!has_category) fail(item, "missing field `category`");
      // The flags are needed because a default looks like an answer: without them an entry lacking
      // `granted` would pass for a refusal.
      if (!has_granted) fail(item, "missing field `granted`");
      categories->push_back(std::move(consent));
    }
  });
  if (!categories) fail(value, "missing field `categories`");
  return *categories;
}

// Saves of the history choices go out one after another, so the account
// ends with the choices of the last save the person made.
std::mutex& history_saves() {
  // A function-local static is created once, on first use and safely between threads, so all
  // callers share this one mutex.
  static std::mutex lock;
  return lock;
}

}  // namespace

// The two requests stand alone: if one fails, its fields stay null and the other's are still
// filled. The record has no `problem`, so a failed request and an answer without a usable plan
// look the same to the window.
std::string read_plan_status(const AuthContext& ctx) {
  const auto token = access_token(ctx);
  if (!token) return signed_out_plan();
  const std::string base = ctx.endpoints().api_url;
  const auto entitlements = api_get(ctx.http, base, *token, "/v1/entitlements");
  const auto balance = api_get(ctx.http, base, *token, "/v1/credits/balance");
  Ordered out = Ordered::object();
  out["signedIn"] = true;
  out["plan"] = nullptr;
  if (const Value* e = success(entitlements)) {
    const Value* plan = member(*e, "plan");
    const Value* name = plan ? member(*plan, "name") : nullptr;
    if (name && name->kind == Kind::String) {
      // A plan is shown only when it has a text name. Its code is passed on with whatever type it
      // came in, or as null when absent.
      const Value* code = member(*plan, "code");
      Ordered p = Ordered::object();
      p["code"] = code ? as_it_came(*code) : Ordered(nullptr);
      p["name"] = name->text;
      out["plan"] = p;
    }
  }
  out["credits"] = nullptr;
  out["creditsTotal"] = nullptr;
  if (const Value* b = success(balance)) {
    if (auto available = as_i64(member(*b, "available"))) out["credits"] = *available;
    const Value* lots = member(*b, "lots");
    if (lots && lots->kind == Kind::Array) {
      // A sum past the 64-bit range is no total anyone can show: unknown.
      std::int64_t total = 0;
      bool fits = true;
      // Lots whose amount is missing or not a whole number are skipped: 300, null, 200 give 500,
      // and an empty list gives 0, not null. After an overflow `fits` stays false and its short
      // circuit stops adding to the wrapped total.
      for (const Value& lot : lots->items)
        if (auto amount = as_i64(member(lot, "amount"))) fits = fits && !__builtin_add_overflow(total, *amount, &total);
      if (fits) out["creditsTotal"] = total;
    }
  }
  return dump(out);
}

std::string read_voice_catalog(const AuthContext& ctx) {
  const auto token = access_token(ctx);
  if (!token) return signed_out_voices();
  const std::string base = ctx.endpoints().api_url;
  const auto entitlements = api_get(ctx.http, base, *token, "/v1/entitlements");
  // Premium stays false unless features.premiumVoice is the JSON value true; 1 or "true" don't
  // count. A failed entitlements request also leaves it false and is not reported, since `problem`
  // speaks only for the voices.
  bool premium = false;
  if (const Value* e = success(entitlements)) {
    const Value* features = member(*e, "features");
    const Value* flag = features ? member(*features, "premiumVoice") : nullptr;
    premium = flag && flag->kind == Kind::Bool && flag->boolean;
  }
  const auto voices = api_get(ctx.http, base, *token, "/v1/ai/voices");
  Ordered out = Ordered::object();
  out["signedIn"] = true;
  out["voices"] = success(voices) ? as_it_came(*success(voices)) : Ordered(nullptr);
  out["premium"] = premium;
  out["problem"] = success(voices) ? Ordered(nullptr) : Ordered(text_of(voices));
  return dump(out);
}

std::string read_history_choices(const AuthContext& ctx, const std::optional<std::string>& body_json) {
  const auto token = access_token(ctx);
  if (!token) return signed_out_history();
  const std::string base = ctx.endpoints().api_url;
  // The answer to the PUT takes the place of the GET's answer, so a save needs no second read to
  // show the consents that now hold.
  const auto consents = body_json ? api_put(ctx.http, base, *token, "/v1/privacy/consents", *body_json)
                                  : api_get(ctx.http, base, *token, "/v1/privacy/consents");
  Ordered out = Ordered::object();
  out["signedIn"] = true;
  // Without consents the limits are not asked for.
  if (!success(consents)) {
    out["consents"] = nullptr;
    out["limits"] = nullptr;
    out["problem"] = text_of(consents);
    return dump(out);
  }
  out["consents"] = as_it_came(*success(consents));
  const auto limits = api_get(ctx.http, base, *token, "/v1/activity/limits");
  // Failed limits don't spoil the consents: `limits` is null while `problem` stays null too.
  out["limits"] = success(limits) ? as_it_came(*success(limits)) : Ordered(nullptr);
  out["problem"] = nullptr;
  return dump(out);
}

std::string save_history_and_notify(const AuthContext& ctx, const std::string& body_json) {
  std::string answer;
  try {
    // Held through both the PUT and the limits read that follows, so a second save waits for two
    // requests. It is released at the end of the try block, before the event goes out.
    std::lock_guard one_at_a_time(history_saves());
    answer = read_history_choices(ctx, body_json);
  } catch (const std::exception&) {
    answer = signed_out_history();
  }
  // Sent however the save went, also when signed out or after an exception, so the event means a
  // save was attempted, not that it succeeded.
  ctx.shell.emit_to("player", "player:preferences", "null");
  return answer;
}

std::string read_app_consents(const AuthContext& ctx) {
  const auto token = access_token(ctx);
  if (!token) return signed_out_consents();
  const std::string base = ctx.endpoints().api_url;
  auto answer = api_get(ctx.http, base, *token, "/v1/privacy/consents");
  std::optional<std::string> problem;
  std::vector<Consent> list;
  if (auto* failure = std::get_if<Failure>(&answer)) {
    problem = failure->text;
  } else {
    try {
      list = read_consents(std::get<Value>(answer));
    } catch (const strict_json::ReadError& error) {
      // `list` is assigned only after a complete read, so it is still empty here and no half-read
      // consent can count as granted.
      problem = "Corvanth couldn't read the consents: " + error.with_position();
    }
  }
  // A category missing from the list counts as not granted. If it is listed more than once, a
  // single granted entry is enough.
  const auto granted = [&](std::string_view category) {
    for (const Consent& c : list)
      if (c.category == category && c.granted) return true;
    return false;
  };
  const bool app = !problem && granted("app_context");
  Ordered out = Ordered::object();
  out["signedIn"] = true;
  out["app"] = app;
  // The window title depends on the app consent: with app_window_title granted but app_context
  // not, both come out false. Analytics depends on neither.
  out["title"] = app && granted("app_window_title");
  out["analytics"] = !problem && granted("product_analytics");
  out["problem"] = optional_text(problem);
  return dump(out);
}

// `accepted` and `version` must be present, while the other two may be absent or null, and both
// cases leave the optional empty.
Notice read_notice(const Value& value) {
  using namespace strict_json;
  Notice notice;
  bool has_accepted = false, has_version = false;
  read_record(value, "struct Notice", {"accepted", "version", "acceptedVersion", "acceptedAt"},
              [&](std::size_t field, const Value& v) {
                switch (field) {
                  case 0:
                    notice.accepted = read_bool(v);
                    has_accepted = true;
                    break;
                  case 1:
                    // The narrowing cast relies on the UINT32_MAX bound passed to read_unsigned.
                    notice.version = static_cast<std::uint32_t>(read_unsigned(v, UINT32_MAX, "u32"));
                    has_version = true;
                    break;
                  case 2:
                    if (v.kind != Kind::Null)
                      notice.accepted_version = static_cast<std::uint32_t>(read_unsigned(v, UINT32_MAX, "u32"));
                    break;
                  case 3:
                    if (v.kind != Kind::Null) notice.accepted_at = read_string(v);
                    break;
                }
              });
  if (!has_accepted) fail(value, "missing field `accepted`");
  if (!has_version) fail(value, "missing field `version`");
  return notice;
}

namespace {

// Uses the key names read_notice expects and writes empty optionals as null, which read_notice
// takes back as empty.
Ordered notice_value(const Notice& notice) {
  Ordered out = Ordered::object();
  out["accepted"] = notice.accepted;
  out["version"] = notice.version;
  out["acceptedVersion"] = notice.accepted_version ? Ordered(*notice.accepted_version) : Ordered(nullptr);
  out["acceptedAt"] = optional_text(notice.accepted_at);
  return out;
}

// Notice and problem can both be set: a kept notice is shown together with the reason it could not
// be renewed.
std::string notice_status(const std::optional<Notice>& notice, const std::optional<std::string>& problem) {
  Ordered out = Ordered::object();
  out["signedIn"] = true;
  out["notice"] = notice ? notice_value(*notice) : Ordered(nullptr);
  out["problem"] = optional_text(problem);
  return dump(out);
}

}  // namespace

std::string notice_json(const Notice& notice) { return dump(notice_value(notice)); }

std::string read_privacy_notice(const AuthContext& ctx, NoticeCache& cache) {
  // The serial is taken before any request and used for storing as well. If the session changes
  // meanwhile, the answer is filed under the old serial and lookups for the new session miss it.
  const SessionInfo info = session_info(ctx.auth);
  const auto token = access_token(ctx);
  if (!info.exists || !token) return signed_out_notice();
  // Taken before the request, so a stored notice's six hours don't include extra time for a slow
  // answer.
  const auto now = ctx.clock.now();
  // Only an accepted notice is served from here; one not yet accepted is asked for again on each
  // call, so an acceptance shows at once.
  if (auto fresh = cache.fresh_notice(info.serial, now)) return notice_status(fresh, std::nullopt);
  auto answer = api_get(ctx.http, ctx.endpoints().api_url, *token, "/v1/privacy/notice");
  std::string problem;
  if (auto* failure = std::get_if<Failure>(&answer)) {
    problem = failure->text;
  } else {
    try {
      const Notice notice = read_notice(std::get<Value>(answer));
      // Stored even when not accepted. It replaces an earlier accepted notice, which therefore
      // can't come back as the fallback below.
      cache.store_notice(info.serial, notice, now);
      return notice_status(notice, std::nullopt);
    } catch (const strict_json::ReadError&) {
      problem = std::string(kNoticeUnreadableText);
    }
  }
  // Here age no longer matters: an accepted notice seven hours old misses the fresh check, but is
  // still given, with the problem, when the request fails. An unaccepted one is dropped and the
  // answer has a null notice.
  auto kept = cache.last_notice(info.serial);
  if (kept && !kept->accepted) kept.reset();
  return notice_status(kept, problem);
}

// The commands hold their own copy of `ctx` but only a reference to `cache`, which must outlive
// them.
void install_account_commands(Dispatcher& dispatcher, const AuthContext& ctx, NoticeCache& cache) {
  // A body that breaks answers the signed-out form rather than failing the command.
  const auto guarded = [](auto read, std::string (*signed_out)()) {
    return [read, signed_out](const Call& call) {
      try {
        return Answer::ok_text(read(call));
      } catch (const std::exception&) {
        return Answer::ok_text(signed_out());
      }
    };
  };
  // Each waits for the network: on the network workers, where no user action waits behind it.
  dispatcher.set_body("plan_status", guarded([ctx](const Call&) { return read_plan_status(ctx); }, signed_out_plan), ctx.network);
  dispatcher.set_body("voice_catalog",
                      guarded([ctx](const Call&) { return read_voice_catalog(ctx); }, signed_out_voices), ctx.network);
  dispatcher.set_body("history_choices", guarded([ctx](const Call&) { return read_history_choices(ctx, std::nullopt); },
                                                 signed_out_history), ctx.network);
  dispatcher.set_body("save_history_choices", guarded(
                                                  [ctx](const Call& call) {
                                                    // Taking the body happens outside the save's own
                                                    // try: if it throws, the guard answers signed out
                                                    // and no event is sent.
                                                    return save_history_and_notify(ctx, call.arg("body").dump());
                                                  },
                                                  signed_out_history), ctx.network);
  dispatcher.set_body("app_consents", guarded([ctx](const Call&) { return read_app_consents(ctx); }, signed_out_consents), ctx.network);
  dispatcher.set_body("privacy_notice", guarded([ctx, &cache](const Call&) { return read_privacy_notice(ctx, cache); },
                                                signed_out_notice), ctx.network);
}

}  // namespace corvanth
