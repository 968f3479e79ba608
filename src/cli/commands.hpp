#pragma once
// Command dispatch: one entry point per command.
#include <functional>

#include "cli/cli.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel {
class HeapWarmer;
}
namespace vornel::runtime {
class Runtime;
}

namespace vornel::cli {

// What every command receives: the runtime, the parsed command line and the
// configuration, loaded once with the command's options written into it.
struct CommandContext {
  runtime::Runtime& runtime;
  const Cli& cli;
  VornelConfig config;
  // Set by a command that ended with everything it made written and awaited,
  // and that left no thread with work: the process may then end at once,
  // without joining idle threads or freeing what it holds.
  bool ends_process = false;
  // The process's heap warmer, for a command that finds it will go through
  // more of the heap than a warm build does (none in tests).
  HeapWarmer* heap_warmer = nullptr;
  // Makes the task pool's workers prepare their heaps as they join the main
  // thread's tasks; called before the command's first task. A build calls it
  // where its tasks begin, so that its first steps run while the task
  // scheduler starts; every other command has it called before it runs.
  std::function<void()> before_tasks;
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

}  // namespace vornel::cli
