/*
 * Turns a page's message into a Call by walking the command's row of arguments in order. Each
 * value is first looked up by key, then held against its kind by check_kind, then given to the
 * finer ArgCheck if one is set. The checkers answer nothing for a fitting value and a reason
 * otherwise, which read_call wraps with invalid_args and returns at once. Call::arg later finds
 * values by their index in the row, so the two lists must stay parallel.
 */
#include "dispatch/arguments.h"

#include <cstdint>
#include <stdexcept>

#include "bridge/request.h"

namespace corvanth {

namespace {

using K = ArgKind;

// How a JSON value is named in a type-mismatch reason.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: {
      std::string text = v.dump();
      // Keeps a float from reading like an integer in the reason: a bare "5" becomes "5.0", while
      // "1.5" and "1e+20" stay as they are.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string mismatch(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

// The unsigned test must come first, as is_number_integer is true for unsigned numbers too. So -1
// is the right type with a bad value ("invalid value: integer `-1`, expected u64"), while 3.0 is a
// wrong type.
std::optional<std::string> check_count(const Json& v, std::string_view expected, bool word) {
  if (v.is_number_unsigned()) {
    // Matters only where size_t is narrower than 64 bits: with 32 bits, 4294967296 is refused here
    // instead of being cut short later.
    if (word && sizeof(std::size_t) < 8 && v.get<std::uint64_t>() > SIZE_MAX)
      return "invalid value: integer `" + v.dump() + "`, expected " + std::string(expected);
    return std::nullopt;
  }
  if (v.is_number_integer()) return "invalid value: integer `" + v.dump() + "`, expected " + std::string(expected);
  return mismatch(v, expected);
}

std::optional<std::string> check_kind(const ArgSpec& spec, const Json& v) {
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
      // x is looked at before y, and other fields are ignored: {"x": 1} gives "missing field `y`".
      for (const char* field : {"x", "y"}) {
        auto it = v.find(field);
        if (it == v.end()) return std::string("missing field `") + field + "`";
        if (!it->is_number()) return mismatch(*it, "f64");
      }
      break;
    // Only the outer shape is tested for records and variants; their fields and names are left to
    // the argument's ArgCheck, if it has one.
    case K::Record:
      if (!v.is_object() && !v.is_array()) return mismatch(v, spec.type_name);
      break;
    case K::Variant:
      if (!v.is_string()) return mismatch(v, spec.type_name);
      break;
  }
  return std::nullopt;
}

// The argument as the page wrote it: from the message's own text when it has
// one, else (a message built in the program) from its parsed value.
std::optional<std::string> check_written(ArgCheck check, const Message& message, std::string_view key,
                                         const Json& value) {
  if (message.source) {
    const strict_json::Value* written = nullptr;
    // The loop goes on after a match, so of a key written twice the last value is checked.
    for (const strict_json::Member& m : message.source->members)
      if (m.key == key) written = &m.value;
    if (written) return check(*written);
  }
  return check(strict_json::from_json(value));
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

const Json& Call::arg(std::string_view key) const {
  for (std::size_t i = 0; i < spec->arg_count; ++i)
    if (spec->args[i].key == key) return args.at(i);
  // An unknown key is a mistake in the command's body, not in the page's input, so it throws
  // instead of answering a refusal.
  throw std::logic_error("command " + std::string(spec->name) + " has no argument " + std::string(key));
}

std::variant<Call, std::string> read_call(const CommandSpec& spec, const Message& message, const ArgChecks& checks) {
  if (message.too_deep_key) return invalid_args(*message.too_deep_key, spec.name, too_deep_reason());
  Call call;
  call.spec = &spec;
  const Json* object = std::get_if<Json>(&message.payload);
  for (std::size_t i = 0; i < spec.arg_count; ++i) {
    const ArgSpec& a = spec.args[i];
    // A bytes payload refuses even an optional argument; only a command without page arguments
    // gets past it.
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
    // Null counts as absent for an optional argument only. For a required one it goes on to
    // check_kind, where a Text argument answers "invalid type: null, expected a string".
    if (!value || (a.optional && value->is_null())) {
      if (!a.optional)
        return invalid_args(a.key, spec.name,
                            "command " + std::string(spec.name) + " missing required key " + std::string(a.key));
      // The null holds the argument's place, so later values keep the index that Call::arg looks
      // them up by.
      call.args.emplace_back(nullptr);
      continue;
    }
    if (auto bad = check_kind(a, *value)) return invalid_args(a.key, spec.name, *bad);
    // Runs after check_kind, so the finer reader is only asked about a value whose kind already
    // fits.
    if (checks[i])
      if (auto bad = check_written(checks[i], message, a.key, *value)) return invalid_args(a.key, spec.name, *bad);
    call.args.push_back(*value);
  }
  // A command that asks for the window is refused without one; for others it is passed on when
  // known and left empty otherwise.
  if (spec.shell_args & kWindow) {
    if (!message.window) return invalid_args("window", spec.name, "the calling window is not a web-view window");
    call.window = *message.window;
  } else if (message.window) {
    call.window = *message.window;
  }
  return call;
}

}  // namespace corvanth
