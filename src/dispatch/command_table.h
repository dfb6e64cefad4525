#pragma once
// The table of the 56 commands between pages and the native side: names,
// argument keys and JSON kinds, what the shell adds, and where each runs.
// The table is one; the bodies come from the modules that own them.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth {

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

struct ArgSpec {
  std::string_view key;
  ArgKind kind = ArgKind::Text;
  bool optional = false;
  std::string_view type_name = {};  // for Record and Variant: the type's name in messages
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
// Exact, case-sensitive; nothing for a name outside the table.
const CommandSpec* find_command(std::string_view name);

}  // namespace corvanth
