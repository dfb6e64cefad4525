/*
 * Registers the command that puts the player's answer in place of the selection, with its size
 * checks and its body. The body turns away other windows and takes the arguments out of the JSON;
 * replace_selection then looks up the target and hands over to paste_text. A refused call comes
 * back as an error, while a paste that fails is an ok answer holding the word "failed".
 */
#include "replace/replace_commands.h"

#include <exception>
#include <string>

#include "dispatch/arguments.h"
#include "player/show.h"

namespace corvanth {

namespace {

namespace sj = strict_json;

std::optional<std::string> check_limit(const sj::Value& value, std::size_t limit, std::string_view what) {
  // The size is in bytes, and exactly the limit still passes. Values that are not strings pass
  // too.
  if (value.kind == sj::Kind::String && value.text.size() > limit) {
    return std::string(what) + " is longer than " + std::to_string(limit / (1024 * 1024)) + " MiB";
  }
  return std::nullopt;
}

std::optional<std::string> check_text_arg(const sj::Value& value) {
  return check_limit(value, kReplaceTextLimit, "the text");
}
std::optional<std::string> check_html_arg(const sj::Value& value) {
  return check_limit(value, kReplaceHtmlLimit, "the HTML");
}

}  // namespace

PasteOutcome replace_selection(Player& player, const PasteServices& services, std::string_view text,
                               std::optional<std::string_view> html) {
  const std::optional<PasteTarget> target = paste_target(player);
  if (!can_paste_into(target)) return PasteOutcome::Failed;
  try {
    return paste_text(services, *target, text, html);
  } catch (const std::exception&) {
    // A paste that broke off (out of memory, a backend's error) pasted nothing useful.
    return PasteOutcome::Failed;
  }
}

void install_replace_commands(Dispatcher& dispatcher, Player& player, PasteServices services) {
  dispatcher.set_check("replace_selection", "text", check_text_arg);
  dispatcher.set_check("replace_selection", "html", check_html_arg);
  // player is captured by reference, and the copied services still hold references, so what they
  // refer to must outlive this body.
  dispatcher.set_body("replace_selection", [&player, services](const Call& call) {
    // Only the player's answer is ever written into the user's window.
    if (call.window != "player")
      return Answer::refuse(
          invalid_args("window", "replace_selection", "only the player window may replace the selection"));
    const std::string text = call.arg("text").get<std::string>();
    const Json& html_arg = call.arg("html");
    std::optional<std::string> html;
    if (html_arg.is_string()) html = html_arg.get<std::string>();
    // The optional view passed on points into the local html string, which lives until the
    // blocking call returns.
    const PasteOutcome outcome = replace_selection(player, services, text, html);
    return Answer::ok(std::string(outcome_word(outcome)));
  });
}

}  // namespace corvanth
