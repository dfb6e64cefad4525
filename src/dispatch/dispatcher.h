#pragma once
// The command dispatch: finds a message's command, reads its arguments by
// the table, runs the body on the main thread or as a task, and settles the
// page's promise exactly once. Modules install their bodies through
// set_body, each from its own install call; the dispatcher keeps no other state.
// Beside the command table it routes the shell's own operations (the pages'
// HTTP client): names outside the table, each handed the whole message.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/message.h"
#include "dispatch/arguments.h"
#include "dispatch/command_table.h"

namespace corvanth {

using Body = std::function<Answer(const Call&)>;
using TaskRunner = std::function<void(std::function<void()>)>;
// A shell operation: gets the message with the calling window and settles
// its reply itself, on the main thread, exactly once.
using Operation = std::function<void(Message)>;

class Dispatcher {
 public:
  explicit Dispatcher(TaskRunner tasks);

  // Installs the body of a command of the table; a name outside it is a programming error.
  // A task command's body runs on `runner` when one is given (a body that
  // waits for the network runs where no user's action waits behind it),
  // else on the dispatcher's task runner.
  void set_body(std::string_view name, Body body, TaskRunner runner = {});
  bool has_body(std::string_view name) const;
  // Sets the finer reader of one argument of a command of the table.
  void set_check(std::string_view name, std::string_view key, ArgCheck check);
  // Installs a shell operation; its name holds a "|", which no command's does.
  void set_operation(std::string_view name, Operation operation);

  // Answers false (not handled) for a name without a body; the reply is left untouched.
  bool invoke_handler(Message message);

  // invoke_handler plus the refusal for an unknown command: what the shell calls.
  void handle(Message message);

 private:
  TaskRunner tasks_;
  std::vector<Body> bodies_;       // parallel to command_table()
  std::vector<ArgChecks> checks_;  // likewise
  std::vector<TaskRunner> runners_;  // likewise; empty: tasks_
  std::map<std::string, Operation, std::less<>> operations_;
};

}  // namespace corvanth
