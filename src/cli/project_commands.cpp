// The dispatch entries of the project commands: each works on the current
// directory and prints to standard output.
#include "cli/commands.hpp"
#include "cli/create_command.hpp"
#include "cli/doctor.hpp"
#include "cli/init_command.hpp"
#include "cli/migrate.hpp"
#include "platform/prompt.hpp"

namespace vornel::cli {

Status run_create(CommandContext&, const cmd::Create& command) {
  Prompts prompts;
  // Without an interactive terminal the three callbacks stay empty and the colour setting keeps
  // its default. run_create_command must therefore test a callback before it calls it.
  if (prompt::is_interactive()) {
    prompts.text = prompt::text;
    prompts.select = [](std::string_view label, std::span<const std::string> items, std::size_t cursor) {
      return prompt::select(label, items, cursor);
    };
    prompts.confirm = prompt::confirm;
    prompts.colour = prompt::stdout_supports_colour();
  }
  return run_create_command(command.template_name, command.name, ".", print_stdout, prompts);
}

Status run_init(CommandContext&, const cmd::Init& command) {
  Confirm confirm;
  // The callback stays empty when nobody can answer, as in a pipe, so run_init_command has to cope
  // without a question.
  if (prompt::is_interactive()) confirm = prompt::confirm;
  return run_init_command({command.force, command.framework}, ".", print_stdout, confirm);
}

// What the checks find goes into the printed report. The returned Status is success whatever they
// found.
Status run_doctor(CommandContext& ctx, const cmd::Doctor&) {
  print_stdout("\n  \x1b[36mvornel doctor\x1b[0m — running diagnostics...\n\n");
  print_stdout(format_doctor_report(run_doctor_checks(ctx.config, ".")));
  return {};
}

// Passes the dry-run choice on unchanged, and the result of run_migrate_command becomes the
// command's own.
Status run_migrate(CommandContext&, const cmd::Migrate& command) {
  return run_migrate_command(command.dry_run, ".", print_stdout);
}

}  // namespace vornel::cli
