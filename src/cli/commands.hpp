#pragma once
// Command dispatch: one entry point per command. A command whose subsystem is
// not part of this build answers with not_available(); each command's own
// file replaces its entry in unavailable.cpp when it lands.
#include <string_view>

#include "cli/cli.hpp"
#include "platform/error.hpp"

namespace vornel::runtime {
class Runtime;
}

namespace vornel::cli {

// What every command receives. The loaded configuration joins it when the
// configuration set-up lands.
struct CommandContext {
  runtime::Runtime& runtime;
  const Cli& cli;
};

// Runs the command of ctx.cli.command and returns its result unchanged.
Status dispatch(CommandContext& ctx);

Status run_dev(CommandContext& ctx, const cmd::Dev& command);
Status run_build(CommandContext& ctx, const cmd::Build& command);
Status run_preview(CommandContext& ctx, const cmd::Preview& command);
Status run_serve(CommandContext& ctx, const cmd::Serve& command);
Status run_create(CommandContext& ctx, const cmd::Create& command);
Status run_init(CommandContext& ctx, const cmd::Init& command);
Status run_doctor(CommandContext& ctx, const cmd::Doctor& command);
Status run_migrate(CommandContext& ctx, const cmd::Migrate& command);
Status run_config(CommandContext& ctx, const cmd::Config& command);
Status run_analyze(CommandContext& ctx, const cmd::Analyze& command);
Status run_test(CommandContext& ctx, const cmd::Test& command);
Status run_cache(CommandContext& ctx, const cmd::Cache& command);
Status run_bench(CommandContext& ctx, const cmd::Bench& command);
Status run_dashboard(CommandContext& ctx, const cmd::Dashboard& command);
Status run_generate_env_types(CommandContext& ctx, const cmd::GenerateEnvTypes& command);
Status run_completions(CommandContext& ctx, const cmd::Completions& command);

// The error of a command that this build does not include.
Error not_available(std::string_view command_word);

}  // namespace vornel::cli
