#pragma once
// The command table between pages and the native side, and its dispatcher.
// Pages send a name and an arguments object; the dispatcher reads the
// arguments by the table, runs the body on the main thread or as a task,
// and settles the page's promise exactly once.
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvanth {

using Json = nlohmann::json;

enum class ArgKind {
  Text,       // a JSON string
  Bool,       // a JSON boolean
  Number,     // any JSON number, read as a 64-bit float
  Count64,    // an unsigned integer of 64 bits (generations, selection numbers)
  CountWord,  // an unsigned integer of machine-word size (monitor index)
  Any,        // any JSON value, null included
  TextArray,  // an array of strings
  Point,      // an object {x, y} of numbers
  Record,     // a named record type whose own reader checks it (object or array form)
  Variant,    // a named text enumeration
};

// Answers the reason a value does not fit, or nothing when it does.
using ArgCheck = std::optional<std::string> (*)(const Json& value);

struct ArgSpec {
  std::string_view key;
  ArgKind kind = ArgKind::Text;
  bool optional = false;
  std::string_view type_name = {};  // for Record and Variant: the type's name in messages
  ArgCheck check = nullptr;         // a finer reader than the kind's own, set by the owning module
};

enum class Runs { Main, Task };

// Shell-supplied arguments; only `window` can fail to be supplied.
enum ShellArg : unsigned {
  kApp = 1u << 0,
  kState = 1u << 1,
  kAuth = 1u << 2,
  kPlayer = 1u << 3,
  kSession = 1u << 4,
  kNotes = 1u << 5,
  kWindow = 1u << 6,
};

struct CommandSpec {
  std::string_view name;
  std::array<ArgSpec, 5> args{};
  std::size_t arg_count = 0;
  unsigned shell_args = 0;
  Runs runs = Runs::Main;
};

// The 56 commands, in the order of the table.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// What a body answers: a value (null for "nothing"), or a refusal whose value
// is the user's sentence.
struct Answer {
  bool refused = false;
  Json value;
  static Answer ok(Json v = nullptr) { return {false, std::move(v)}; }
  static Answer refuse(std::string sentence) { return {true, Json(std::move(sentence))}; }
};

// Settles a page's promise. The shell's implementation may be called from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const Json& value) = 0;
  virtual void refuse(const Json& value) = 0;
};

// Guards a reply so it is settled exactly once, whatever the caller does.
class OnceReply {
 public:
  explicit OnceReply(std::shared_ptr<Reply> reply) : reply_(std::move(reply)) {}
  void settle(const Answer& answer);

 private:
  std::shared_ptr<Reply> reply_;
  std::atomic<bool> settled_{false};
};

struct Bytes {
  std::vector<unsigned char> data;
};

struct Message {
  std::string name;
  std::variant<Json, Bytes> payload = Json::object();
  std::optional<std::string> window;  // the calling web-view window's label
  std::shared_ptr<Reply> reply;
};

// One call as a body sees it: the page arguments in table order (null for none).
struct Call {
  const CommandSpec* spec = nullptr;
  std::vector<Json> args;
  std::string window;
  const Json& arg(std::string_view key) const;
};

using Body = std::function<Answer(const Call&)>;
using TaskRunner = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  explicit Dispatcher(TaskRunner tasks);

  // Installs the body of a command of the table; a name outside it is a programming error.
  void set_body(std::string_view name, Body body);
  bool has_body(std::string_view name) const;

  // Answers false (not handled) for a name without a body; the reply is left untouched.
  bool invoke_handler(Message message);

  // invoke_handler plus the refusal for an unknown command: what the shell calls.
  void handle(Message message);

 private:
  TaskRunner tasks_;
  std::vector<Body> bodies_;  // parallel to command_table()
};

// Reads the page arguments of one call; answers the refusal text on the first failure.
std::variant<Call, std::string> read_call(const CommandSpec& spec, const Message& message);

// Reads the raw text the page bridge posts: {"name": text, "args": object} or
// {"name": text, "bytes": base64 text}. Answers the refusal text when malformed.
struct BridgeRequest {
  std::string name;
  std::variant<Json, Bytes> payload;
};
std::variant<BridgeRequest, std::string> parse_bridge_request(std::string_view text);

std::string command_not_found(std::string_view name);

}  // namespace corvanth
