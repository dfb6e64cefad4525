#pragma once
// The program name of a process: the last component of its image path
// without the last extension ("C:\\Apps\\app.beta.exe" gives "app.beta");
// and, for an interpreter, the script it runs, as its command line names
// it. Shared by every desktop backend so that Windows and Linux names
// follow one rule. Header-only: the backends link without the core.
#include <cstddef>
#include <string>
#include <string_view>

namespace corvanth::os {

// Letter case is kept. A file name whose only dot is its first character
// (".profile") stays whole, so does a name without a dot; a path that ends
// in a separator has no file name and gives empty text. Both '/' and '\\'
// separate components, as either may reach us.
inline std::string image_stem(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

namespace script_detail {

// How an interpreter's command line names the script it runs. The option
// lists hold whole arguments, one space between them.
struct Interpreter {
  std::string_view name;
  std::string_view takes_value;   // options whose value is the next argument
  std::string_view no_script;     // options after which no script file comes: code given inline, a module
  std::string_view script_after;  // options whose value is the script (java's -jar)
  bool plain_is_script = true;    // the first argument that is no option is the script (not java's main class)
};

inline constexpr std::string_view kShellValues = "-o -O +o +O --rcfile --init-file";
inline constexpr std::string_view kPythonValues = "-W -X -Q";
inline constexpr std::string_view kJavaValues =
    "-cp -classpath --class-path -p --module-path --upgrade-module-path --add-modules --limit-modules";

inline constexpr Interpreter kInterpreters[] = {
    {"tclsh", "-encoding", "", ""},
    {"wish", "-encoding -colormap -display -geometry -name -use -visual", "", ""},
    {"python", kPythonValues, "-c -m", ""},
    {"pypy", kPythonValues, "-c -m", ""},
    {"perl", "", "-e -E", ""},
    {"ruby", "-I -r -C -E -K", "-e", ""},
    {"node", "-r --require --import --loader --experimental-loader -C --conditions --title", "-e --eval -p --print", ""},
    {"nodejs", "-r --require --import --loader --experimental-loader -C --conditions --title", "-e --eval -p --print",
     ""},
    {"gjs", "-I --include-path", "-c --command", ""},
    {"java", kJavaValues, "-m --module", "-jar", false},
    {"javaw", kJavaValues, "-m --module", "-jar", false},
    {"mono", "", "", ""},
    {"mono-sgen", "", "", ""},
    {"sh", kShellValues, "-c -s", ""},
    {"bash", kShellValues, "-c -s", ""},
    {"dash", kShellValues, "-c -s", ""},
    {"zsh", kShellValues, "-c -s", ""},
    {"ksh", kShellValues, "-c -s", ""},
    {"mksh", kShellValues, "-c -s", ""},
};

inline bool has_word(std::string_view list, std::string_view word) {
  for (std::size_t from = 0; from <= list.size();) {
    const auto space = list.find(' ', from);
    const std::size_t end = space == std::string_view::npos ? list.size() : space;
    if (list.substr(from, end - from) == word) return true;
    from = end + 1;
  }
  return false;
}

// By the image stem, any letter case, whatever version follows the name
// ("tclsh8" of tclsh8.6, "python3", "perl5.36", "mono-sgen64").
inline const Interpreter* interpreter_of(std::string_view stem) {
  std::string lower;
  for (const char c : stem) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const auto kept = lower.find_last_not_of("0123456789.");
  lower.erase(kept == std::string::npos ? 0 : kept + 1);
  for (const Interpreter& interpreter : kInterpreters) {
    if (interpreter.name == lower) return &interpreter;
  }
  return nullptr;
}

}  // namespace script_detail

// Whether a process of this image (its stem) runs a program from a script
// file: Tcl/Tk, Python, Perl, Ruby, Node, GJS, Java (a jar), Mono and the
// shells.
inline bool is_script_interpreter(std::string_view stem) { return script_detail::interpreter_of(stem) != nullptr; }

// How much of a command line is looked at for its script.
inline constexpr std::size_t kMaxCommandLine = 8192;

// The script an interpreter runs, as its command line (the arguments, each
// ended by a NUL, as /proc/<pid>/cmdline holds them) names it: the first
// argument past the interpreter's options and their values, or the value
// of java's -jar. Empty when the image is no interpreter, when it runs code
// given inline, a module or its standard input, or when the script is not
// wholly within the first kMaxCommandLine bytes (a command line a process
// rewrote into one argument has none either).
inline std::string script_argument(std::string_view stem, std::string_view command_line) {
  using script_detail::has_word;
  const script_detail::Interpreter* interpreter = script_detail::interpreter_of(stem);
  if (!interpreter) return {};
  command_line = command_line.substr(0, kMaxCommandLine);
  std::size_t pos = command_line.find('\0');  // past the interpreter's own name
  if (pos == std::string_view::npos) return {};
  bool value_next = false;
  bool script_next = false;
  for (++pos; pos < command_line.size();) {
    const auto end = command_line.find('\0', pos);
    if (end == std::string_view::npos) return {};  // cut: not the whole argument
    const std::string_view arg = command_line.substr(pos, end - pos);
    pos = end + 1;
    if (script_next) return std::string(arg);
    if (value_next) {
      value_next = false;
    } else if (arg == "--") {
      if (!interpreter->plain_is_script) return {};
      script_next = true;
    } else if (has_word(interpreter->no_script, arg) || arg == "-") {
      return {};
    } else if (has_word(interpreter->script_after, arg)) {
      script_next = true;
    } else if (has_word(interpreter->takes_value, arg)) {
      value_next = true;
    } else if (arg.size() < 2 || arg[0] != '-') {
      // The first argument that is no option.
      return interpreter->plain_is_script ? std::string(arg) : std::string();
    }
    // Otherwise a flag, or an option with its value attached ("-Wignore",
    // "--inspect=9229").
  }
  return {};
}

// The names a script gives the program it is: its file's stem and the name
// of the folder that holds it ("gorilla" and "password-gorilla" of
// "/usr/share/password-gorilla/gorilla.tcl"). A bare file name, or one in
// ".", "..", or the root, gives no folder.
struct ScriptNames {
  std::string stem;
  std::string folder;
};
inline ScriptNames script_names(std::string_view path) {
  ScriptNames names{image_stem(path), {}};
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos) return names;
  std::string_view folder = path.substr(0, slash);
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
  const auto above = folder.find_last_of("/\\");
  if (above != std::string_view::npos) folder.remove_prefix(above + 1);
  if (folder != "." && folder != "..") names.folder = std::string(folder);
  return names;
}

}  // namespace corvanth::os
