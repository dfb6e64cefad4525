#pragma once
// The account reads the settings and player windows ask for: plan and
// credits, voices, history choices and their save, the app's consents and
// the privacy notice. None fails as a command: signed out gives the
// signed-out answer without a request, a failed request a null field or a
// `problem`, and a body that breaks the signed-out answer. Worker threads.
#include <optional>
#include <string>

#include "account/notice_cache.h"
#include "auth/auth_context.h"
#include "support/strict_json.h"

namespace corvanth {

class Dispatcher;

inline constexpr std::string_view kNoticeUnreadableText =
    "Corvanth's server gave an answer this app doesn't understand.";

// Each answers its record as JSON text, every key present, in the record's order.
std::string read_plan_status(const AuthContext& ctx);
std::string read_voice_catalog(const AuthContext& ctx);
// With a body (JSON text), a save: PUT, then the limits as for a read.
std::string read_history_choices(const AuthContext& ctx, const std::optional<std::string>& body_json);
// The save, one at a time, then "player:preferences" to the player window.
std::string save_history_and_notify(const AuthContext& ctx, const std::string& body_json);
std::string read_app_consents(const AuthContext& ctx);
std::string read_privacy_notice(const AuthContext& ctx, NoticeCache& cache);

// Throws strict_json::ReadError when the value is not a notice (object or array form).
Notice read_notice(const strict_json::Value& value);
std::string notice_json(const Notice& notice);

// plan_status, voice_catalog, history_choices, save_history_choices,
// app_consents, privacy_notice.
void install_account_commands(Dispatcher& dispatcher, const AuthContext& ctx, NoticeCache& cache);

}  // namespace corvanth
