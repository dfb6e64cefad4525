/*
 * Takes a page's message to the code that answers it and settles the reply with the result. The
 * set methods fill the tables first; then handle calls invoke_handler, which tries the operations
 * before the command table. A command's arguments are read with its checks, and its body runs
 * either within the call or in a job given to a task runner. Jobs refer to the stored bodies and
 * checks by address, so the dispatcher must outlive them and no body may be replaced while its job
 * can still run.
 */
#include "dispatch/dispatcher.h"

#include <stdexcept>

#include "bridge/request.h"

namespace corvanth {

namespace {

// Works only for a pointer that find_command returned, so callers rule out null first.
std::size_t row(const CommandSpec* spec) { return static_cast<std::size_t>(spec - command_table().data()); }

// read_call gives either a Call or the text of a refusal, so the body sees only arguments that
// were accepted.
Answer run_body(const Body& body, const CommandSpec& spec, const ArgChecks& checks, const Message& message) {
  auto read = read_call(spec, message, checks);
  if (auto* refusal = std::get_if<std::string>(&read)) return Answer::refuse(*refusal);
  try {
    return body(std::get<Call>(read));
  } catch (const std::exception& e) {
    // A body that throws is a fault in the program; the page still gets an answer.
    return Answer::refuse(std::string("Corvanth ran into a problem: ") + e.what());
  }
}

}  // namespace

// The vectors get their full size here and are not resized later, so references to their elements
// stay valid.
Dispatcher::Dispatcher(TaskRunner tasks)
    : tasks_(std::move(tasks)),
      bodies_(command_table().size()),
      checks_(command_table().size()),
      runners_(command_table().size()) {}

// A second call replaces both body and runner; without a runner the command goes back to tasks_.
void Dispatcher::set_body(std::string_view name, Body body, TaskRunner runner) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error("no command named " + std::string(name));
  bodies_[row(spec)] = std::move(body);
  runners_[row(spec)] = std::move(runner);
}

void Dispatcher::set_check(std::string_view name, std::string_view key, ArgCheck check) {
  const CommandSpec* spec = find_command(name);
  if (!spec) throw std::logic_error("no command named " + std::string(name));
  for (std::size_t i = 0; i < spec->arg_count; ++i) {
    if (spec->args[i].key == key) {
      // Checks are stored by the argument's position: "id" of ask_peek goes to slot 1.
      checks_[row(spec)][i] = check;
      return;
    }
  }
  throw std::logic_error("command " + std::string(name) + " has no argument " + std::string(key));
}

void Dispatcher::set_operation(std::string_view name, Operation operation) {
  // Operations are looked up first, so one that shared a command's name would hide that command.
  if (name.find('|') == std::string_view::npos || find_command(name))
    throw std::logic_error("an operation's name needs a \"|\": " + std::string(name));
  operations_[std::string(name)] = std::move(operation);
}

bool Dispatcher::has_body(std::string_view name) const {
  const CommandSpec* spec = find_command(name);
  return spec && bodies_[row(spec)] != nullptr;
}

bool Dispatcher::invoke_handler(Message message) {
  if (auto op = operations_.find(message.name); op != operations_.end()) {
    op->second(std::move(message));
    return true;
  }
  const CommandSpec* spec = find_command(message.name);
  if (!spec) return false;
  const Body& body = bodies_[row(spec)];
  if (!body) return false;  // its body arrives with a later part of the program
  const ArgChecks& checks = checks_[row(spec)];
  // Shared, because the job may settle it after this call has returned.
  auto reply = std::make_shared<OnceReply>(message.reply);
  if (spec->runs == Runs::Main) {
    reply->settle(run_body(body, *spec, checks, message));
    return true;
  }
  const TaskRunner& runner = runners_[row(spec)] ? runners_[row(spec)] : tasks_;
  // The message is moved in because the parameter ends with this call.
  runner([&body, &checks, spec, reply, message = std::move(message)]() {
    reply->settle(run_body(body, *spec, checks, message));
  });
  return true;
}

void Dispatcher::handle(Message message) {
  // These are taken before the move below, since the refusal still needs them afterwards.
  std::shared_ptr<Reply> reply = message.reply;
  std::string name = message.name;
  std::optional<std::string> too_deep = message.too_deep_key;
  if (invoke_handler(std::move(message)) || !reply) return;
  // Nesting the bridge does not read is refused as an argument fault even for
  // a command that is unknown or not built yet, so no caller learns to rely on it.
  if (too_deep)
    reply->refuse(Answer::refuse(invalid_args(*too_deep, name, too_deep_reason())).json);
  else
    reply->refuse(Answer::refuse(command_not_found(name)).json);
}

}  // namespace corvanth
