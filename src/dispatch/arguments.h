#pragma once
// Reading one command's page arguments by its row of the table. The first
// failure wins and is told as "invalid args `{key}` for command `{name}`: {reason}".
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/message.h"
#include "dispatch/command_table.h"

namespace corvanth {

// A finer reader of one argument than its kind's own, set by the module that
// owns the command. Reads the value as the page wrote it, so a record reader
// sees keys named twice. Answers the reason a value does not fit.
using ArgCheck = std::optional<std::string> (*)(const strict_json::Value& value);
using ArgChecks = std::array<ArgCheck, 5>;  // parallel to CommandSpec::args

// One call as a body sees it: the page arguments in table order (null for none).
struct Call {
  const CommandSpec* spec = nullptr;
  std::vector<Json> args;
  std::string window;
  const Json& arg(std::string_view key) const;
};

// Reads the page arguments of one call; answers the refusal text on the first failure.
std::variant<Call, std::string> read_call(const CommandSpec& spec, const Message& message,
                                          const ArgChecks& checks = {});

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace corvanth
