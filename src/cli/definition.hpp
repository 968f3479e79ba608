#pragma once
// The declarative definition of the command line: every command, nested
// command and option with its names, value type and help text. The parser,
// the help pages and the shell completion scripts are all derived from it.
#include <string>
#include <string_view>
#include <vector>

namespace vornel::cli {

inline constexpr std::string_view kProgramName = "vornel";
inline constexpr std::string_view kVersion = "0.1.2";

enum class ValueKind {
  Flag,    // no value: present means true
  U16,     // decimal 0..65535
  F64,     // a decimal floating-point number
  String,  // text that must be valid UTF-8
  Path,    // a file-system path, taken as given
};

struct ArgSpec {
  // Identifier: the field name (`out_dir`). The long name is the identifier
  // with "_" turned into "-" (`--out-dir`), the value name the identifier in
  // upper case (`OUT_DIR`).
  std::string id;
  ValueKind kind = ValueKind::Flag;
  std::string help;
  char short_name = 0;  // 0: none
  bool positional = false;
  // Accepted before or after the command word and listed in every command's
  // help (defined on the top level only).
  bool global = false;

  std::string long_name() const;   // "out-dir" (without the dashes)
  std::string value_name() const;  // "OUT_DIR"
  bool takes_value() const { return kind != ValueKind::Flag; }
};

struct CommandSpec {
  std::string name;
  std::string about;
  std::string version;  // top level only
  std::vector<ArgSpec> args;
  std::vector<CommandSpec> subcommands;
  // A nested command must be given (then the parser also offers a `help`
  // command at this level, listed last).
  bool subcommand_required = false;

  const CommandSpec* find_subcommand(std::string_view word) const;
};

// The text of the help entry of the parser-provided `help` command.
inline constexpr std::string_view kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

// The complete top-level definition, built fresh on each call.
CommandSpec cli_command();
// Appends the sixteen commands, in order, to a top-level definition.
CommandSpec build_subcommands(CommandSpec top);

}  // namespace vornel::cli
