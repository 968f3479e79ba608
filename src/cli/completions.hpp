#pragma once
// Shell completion scripts, generated from the command-line definition.
#include <optional>
#include <string>
#include <string_view>

#include "cli/definition.hpp"
#include "platform/error.hpp"

namespace vornel::cli {

enum class Shell { Bash, Zsh, Fish, PowerShell, Elvish };

// "bash", "zsh", "fish", "powershell" or "pwsh", "elvish" (case-sensitive).
std::optional<Shell> shell_from_name(std::string_view name);

// The completion script for `shell` over `top` (the program's definition).
std::string completion_script(Shell shell, const CommandSpec& top);

// The command: the script alone on standard output, the heading and the hint
// on standard error. An unknown shell name is an error after the list of the
// supported ones; without a name, a choice is asked for on a terminal.
Status run_completions_command(const std::optional<std::string>& shell);

}  // namespace vornel::cli
