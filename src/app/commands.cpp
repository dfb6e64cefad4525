/*
 * Holds the table of commands and carries a page's call from raw text to an answer.
 * parse_bridge_request turns the text into a name and a payload; Dispatcher::handle looks the name
 * up, and read_call checks the arguments against the table row before the body runs, in place or
 * as a task. A command's position in the table is also its slot in the dispatcher's list of
 * bodies. Failures on the way become refusal texts for the page, and OnceReply keeps a promise
 * from being settled twice.
 */
#include "app/commands.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "app/settings.h"
#include "support/base64.h"

namespace corvanth {

namespace {

using K = ArgKind;
constexpr Runs M = Runs::Main;
constexpr Runs T = Runs::Task;

// Takes at most five arguments, the size of CommandSpec::args; snip_done uses all five.
CommandSpec cmd(std::string_view name, unsigned shell, Runs runs, std::initializer_list<ArgSpec> args = {}) {
  CommandSpec spec;
  spec.name = name;
  spec.shell_args = shell;
  spec.runs = runs;
  for (const ArgSpec& a : args) spec.args[spec.arg_count++] = a;
  return spec;
}

ArgSpec arg(std::string_view key, K kind, std::string_view type = {}) { return {key, kind, false, type, nullptr}; }
// An optional argument may be left out or sent as null, and the body sees null in both cases.
ArgSpec opt(std::string_view key, K kind, std::string_view type = {}) { return {key, kind, true, type, nullptr}; }

// Row order matters only in that it fixes each command's slot in the dispatcher; lookups go by
// name. Of the shell argument flags, read_call tests only kWindow. A row with its own check, such
// as save_settings, spells out the whole ArgSpec, because arg and opt leave the check null.
std::vector<CommandSpec> build_table() {
  return {
      cmd("sign_in", kApp, M),
      cmd("sign_out", kApp | kAuth, M),
      cmd("get_account", kAuth, M),
      cmd("api_access", kApp, T),
      cmd("plan_status", kApp, T),
      cmd("app_consents", kApp, T),
      cmd("voice_catalog", kApp, T),
      cmd("privacy_notice", kApp, T),
      cmd("history_choices", kApp, T),
      cmd("save_history_choices", kApp, T, {arg("body", K::Any)}),
      cmd("get_settings", kState, M),
      cmd("save_settings", kApp | kState, M, {{"settings", K::Record, false, "struct Settings", check_settings_arg}}),
      cmd("open_setup", kApp, M),
      cmd("open_page", kApp, M, {arg("page", K::Text)}),
      cmd("open_settings", kApp, M),
      cmd("session_problem", kApp, M),
      cmd("app_names", 0, M, {arg("programs", K::TextArray)}),
      cmd("extension_note", kApp, M),
      cmd("replace_selection", kApp | kPlayer, T, {arg("text", K::Text), opt("html", K::Text)}),
      cmd("shortcut_names", kApp, M),
      cmd("shortcut_list", kApp, M),
      cmd("pause_shortcuts", kApp, M),
      cmd("resume_shortcuts", kApp, M),
      cmd("change_shortcut", kApp, M,
          {arg("purpose", K::Variant, "enum Purpose"), opt("pressed", K::Record, "struct Pressed"),
           arg("anyway", K::Bool)}),
      cmd("shortcut_missed", kApp, M, {arg("pressed", K::Record, "struct Pressed")}),
      cmd("pill_clicked", kApp | kState, M),
      cmd("pill_menu", kApp | kState, M, {arg("open", K::Bool)}),
      cmd("pill_measured", kState, M, {arg("width", K::Number)}),
      cmd("pill_action", kApp | kState, M, {arg("action", K::Text)}),
      cmd("note_current", kNotes, M),
      cmd("note_fit", kApp, M, {arg("generation", K::Count64), arg("width", K::Number), arg("height", K::Number)}),
      cmd("note_choice", kApp, M, {arg("choice", K::Variant, "enum Choice"), arg("generation", K::Count64)}),
      cmd("player_fit", kWindow | kPlayer, M,
          {arg("width", K::Number), arg("height", K::Number), arg("bubble", K::Bool)}),
      cmd("player_drag", kWindow | kPlayer, M, {opt("press", K::Point)}),
      cmd("player_dropped", kWindow | kPlayer, M),
      cmd("player_closed", kWindow | kPlayer, M, {opt("pressedElsewhere", K::Bool)}),
      cmd("player_pinned", kPlayer, M, {arg("pinned", K::Bool)}),
      cmd("player_preferences", kPlayer, M),
      cmd("save_player_preferences", kApp | kPlayer, M, {arg("preferences", K::Any)}),
      cmd("selection_private", kApp | kPlayer, T, {arg("selection", K::Count64)}),
      cmd("ask_shown", kSession, M, {arg("generation", K::Count64)}),
      cmd("ask_peek", kApp, T, {arg("generation", K::Count64), arg("id", K::Text)}),
      cmd("ask_content", kApp, T, {arg("generation", K::Count64), arg("ids", K::TextArray)}),
      cmd("close_card", kApp, M),
      cmd("snip_current", kState, M),
      cmd("snip_ready", kState, M),
      cmd("snip_done", kApp | kState, M,
          {arg("monitor", K::CountWord), arg("x", K::Number), arg("y", K::Number), arg("width", K::Number),
           arg("height", K::Number)}),
      cmd("snip_cancel", kApp, M),
      cmd("picture_read", kApp | kState, M, {arg("generation", K::Count64), arg("text", K::Text)}),
      cmd("picture_failed", kApp | kState, M,
          {arg("generation", K::Count64), arg("code", K::Text), arg("message", K::Text)}),
      cmd("update_status", kApp, M),
      cmd("check_for_updates", kApp, T),
      cmd("install_update", kApp, M),
      cmd("update_now", kApp, M),
      cmd("report_error", kWindow, M, {arg("report", K::Record, "struct FromPage")}),
      cmd("take_error_reports", kWindow, M),
  };
}

// How a JSON value is named in a type-mismatch reason.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: {
      std::string text = v.dump();
      // Keeps a float recognisable as one: digits without a point or exponent get ".0" added.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// A 3 sent where text is expected gives "invalid type: integer `3`, expected a string".
std::string mismatch(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

// The parser stores whole numbers from zero up as unsigned and negative ones as signed. So 7
// passes, -1 is an "invalid value", and 1.5 or "7" is an "invalid type". A Json built in code from
// a signed int counts as signed and is refused even when positive.
std::optional<std::string> check_count(const Json& v, std::string_view expected, bool word) {
  if (v.is_number_unsigned()) {
    // Matters only where size_t is narrower than 64 bits: with 32 bits, 4294967296 is refused
    // instead of being cut down to 0 later.
    if (word && sizeof(std::size_t) < 8 && v.get<std::uint64_t>() > SIZE_MAX)
      return "invalid value: integer `" + v.dump() + "`, expected " + std::string(expected);
    return std::nullopt;
  }
  if (v.is_number_integer()) return "invalid value: integer `" + v.dump() + "`, expected " + std::string(expected);
  return mismatch(v, expected);
}

// Answers the first reason found, or nothing when the value fits. Record and Variant are checked
// only for their JSON form here; whether a variant's text is a known one is left to spec.check or
// the body.
std::optional<std::string> check_value(const ArgSpec& spec, const Json& v) {
  switch (spec.kind) {
    case K::Text:
      if (!v.is_string()) return mismatch(v, "a string");
      break;
    case K::Bool:
      if (!v.is_boolean()) return mismatch(v, "a boolean");
      break;
    case K::Number:
      if (!v.is_number()) return mismatch(v, "f64");
      break;
    case K::Count64:
      if (auto bad = check_count(v, "u64", false)) return bad;
      break;
    case K::CountWord:
      if (auto bad = check_count(v, "usize", true)) return bad;
      break;
    case K::Any:
      break;
    case K::TextArray:
      if (!v.is_array()) return mismatch(v, "a sequence");
      for (const Json& item : v)
        if (!item.is_string()) return mismatch(item, "a string");
      break;
    case K::Point:
      if (!v.is_object()) return mismatch(v, "struct Point");
      // Looks at x before y and ignores further fields: {"x": 1} gives "missing field `y`".
      for (const char* field : {"x", "y"}) {
        auto it = v.find(field);
        if (it == v.end()) return std::string("missing field `") + field + "`";
        if (!it->is_number()) return mismatch(*it, "f64");
      }
      break;
    case K::Record:
      if (!v.is_object() && !v.is_array()) return mismatch(v, spec.type_name);
      break;
    case K::Variant:
      if (!v.is_string()) return mismatch(v, spec.type_name);
      break;
  }
  // Runs only once the kind has passed, so the check for save_settings is handed an object or an
  // array and nothing else.
  if (spec.check) return spec.check(v);
  return std::nullopt;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Built on the first call and never changed afterwards, so pointers to its rows stay valid and
  // can be turned into indexes by subtraction.
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : command_table())
    if (spec.name.size() == name.size() && spec.name == name) return &spec;
  return nullptr;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void OnceReply::settle(const Answer& answer) {
  // The exchange is atomic: when two threads settle at once, one sees false and sends its answer,
  // the other returns. A null reply is accepted and nothing is sent.
  if (settled_.exchange(true) || !reply_) return;
  if (answer.refused)
    reply_->refuse(answer.value);
  else
    reply_->resolve(answer.value);
}

// Position i in args belongs to row argument i because read_call adds one entry for each, null
// included. Asking for a key the row lacks throws, which run_body turns into a refusal.
const Json& Call::arg(std::string_view key) const {
  for (std::size_t i = 0; i < spec->arg_count; ++i)
    if (spec->args[i].key == key) return args.at(i);
  throw std::logic_error("command " + std::string(spec->name) + " has no argument " + std::string(key));
}

// Walks the row's arguments in table order and stops at the first failure. Keys the row doesn't
// name are ignored.
std::variant<Call, std::string> read_call(const CommandSpec& spec, const Message& message) {
  Call call;
  call.spec = &spec;
  // Null when the payload is bytes. Only a command with page arguments is refused for that, since
  // the loop doesn't run for the others.
  const Json* object = std::get_if<Json>(&message.payload);
  for (std::size_t i = 0; i < spec.arg_count; ++i) {
    const ArgSpec& a = spec.args[i];
    if (!object) {
      return invalid_args(a.key, spec.name,
                          "command " + std::string(spec.name) + " expected a value for key " + std::string(a.key) +
                              " but the IPC call used a bytes payload");
    }
    const Json* value = nullptr;
    if (object->is_object()) {
      auto it = object->find(std::string(a.key));
      if (it != object->end()) value = &*it;
    }
    // A null for a required argument goes on to check_value: kind Any accepts it, the other kinds
    // refuse it as the wrong type.
    if (!value || (a.optional && value->is_null())) {
      if (!a.optional)
        return invalid_args(a.key, spec.name,
                            "command " + std::string(spec.name) + " missing required key " + std::string(a.key));
      // The null holds the place, so that later arguments keep the index Call::arg looks for.
      call.args.emplace_back(nullptr);
      continue;
    }
    if (auto bad = check_value(a, *value)) return invalid_args(a.key, spec.name, *bad);
    call.args.push_back(*value);
  }
  // A command marked kWindow can't run without the caller's label. For the others the label is
  // passed on when known and is otherwise left empty.
  if (spec.shell_args & kWindow) {
    if (!message.window) return invalid_args("window", spec.name, "the calling window is not a web-view window");
    call.window = *message.window;
  } else if (message.window) {
    call.window = *message.window;
  }
  return call;
}

// The list gets its full size here and is never resized, so references to its entries hold for the
// dispatcher's life.
Dispatcher::Dispatcher(TaskRunner tasks) : tasks_(std::move(tasks)), bodies_(command_table().size()) {}

// The row's distance from the table's start is the slot: sign_in is 0, get_account is 2. A second
// call for the same name replaces the first body. No lock guards the list, so bodies must be in
// place before calls arrive.
void Dispatcher::set_body(std::string_view name, Body body) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error("no command named " + std::string(name));
  bodies_[static_cast<std::size_t>(spec - command_table().data())] = std::move(body);
}

bool Dispatcher::has_body(std::string_view name) const {
  const CommandSpec* spec = find_command(name);
  return spec && bodies_[static_cast<std::size_t>(spec - command_table().data())] != nullptr;
}

namespace {

Answer run_body(const Body& body, const CommandSpec& spec, const Message& message) {
  auto read = read_call(spec, message);
  if (auto* refusal = std::get_if<std::string>(&read)) return Answer::refuse(*refusal);
  try {
    return body(std::get<Call>(read));
  } catch (const std::exception& e) {
    // A body that throws is a fault in the program; the page still gets an answer.
    return Answer::refuse(std::string("Corvanth ran into a problem: ") + e.what());
  }
}

}  // namespace

// Both false returns come before the reply is wrapped, so the caller can still settle it.
bool Dispatcher::invoke_handler(Message message) {
  const CommandSpec* spec = find_command(message.name);
  if (!spec) return false;
  const Body& body = bodies_[static_cast<std::size_t>(spec - command_table().data())];
  if (!body) return false;  // its body arrives with a later part of the program
  auto reply = std::make_shared<OnceReply>(message.reply);
  // Main commands run right here on the calling thread, so this has to be called on the main
  // thread.
  if (spec->runs == Runs::Main) {
    reply->settle(run_body(body, *spec, message));
    return true;
  }
  // Arguments are read inside the task too, so even a refusal for a bad argument comes from there.
  // The body is held by reference, so the dispatcher must outlive its queued tasks. The reply is
  // shared because the job has to be copyable and OnceReply is not.
  tasks_([&body, spec, reply, message = std::move(message)]() { reply->settle(run_body(body, *spec, message)); });
  return true;
}

void Dispatcher::handle(Message message) {
  // Reply and name are copied first because the message is moved away by the call below and both
  // may be needed for the refusal. A command of the table without a body gets the same "not found"
  // text as an unknown name.
  std::shared_ptr<Reply> reply = message.reply;
  std::string name = message.name;
  if (!invoke_handler(std::move(message)) && reply) reply->refuse(Json(command_not_found(name)));
}

std::variant<BridgeRequest, std::string> parse_bridge_request(std::string_view text) {
  // With exceptions turned off, bad JSON comes back as a discarded value, tested on the next line.
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) return std::string("malformed command message: not JSON");
  if (!message.is_object()) return std::string("malformed command message: not an object");
  auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return std::string("malformed command message: no command name");
  BridgeRequest request;
  request.name = name->get<std::string>();
  // Bytes win: when the message carries both keys, args is never looked at.
  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_string()) return std::string("malformed command message: bytes must be Base64 text");
    auto decoded = base64_decode(bytes->get<std::string>());
    if (!decoded) return std::string("malformed command message: bytes must be Base64 text");
    request.payload = Bytes{std::move(*decoded)};
    return request;
  }
  auto args = message.find("args");
  // Absent or null args count as an empty object, so a missing required argument is reported later
  // by read_call, with its key and command.
  if (args == message.end() || args->is_null())
    request.payload = Json::object();
  else if (args->is_object())
    request.payload = *args;
  else
    return std::string("malformed command message: arguments must be an object");
  return request;
}

}  // namespace corvanth
