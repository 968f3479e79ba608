/*
 * Routes the parsed command to its run function by visiting the variant in ctx.cli.command, and
 * returns that function's status unchanged.
 */
#include "cli/commands.hpp"

namespace vornel::cli {

namespace {
// Inherits from all the lambdas and brings their call operators into one overload set; without the
// using-declaration a call would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base types from the lambdas, whose types have no names to write out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

// There is no catch-all lambda, so a command type added to the variant without a matching line
// here fails to compile rather than being ignored at run time.
Status dispatch(CommandContext& ctx) {
  return std::visit(Overloaded{
                        [&](const cmd::Dev& c) { return run_dev(ctx, c); },
                        [&](const cmd::Build& c) { return run_build(ctx, c); },
                        [&](const cmd::Preview& c) { return run_preview(ctx, c); },
                        [&](const cmd::Serve& c) { return run_serve(ctx, c); },
                        [&](const cmd::Create& c) { return run_create(ctx, c); },
                        [&](const cmd::Init& c) { return run_init(ctx, c); },
                        [&](const cmd::Doctor& c) { return run_doctor(ctx, c); },
                        [&](const cmd::Migrate& c) { return run_migrate(ctx, c); },
                        [&](const cmd::Config& c) { return run_config(ctx, c); },
                        [&](const cmd::Analyze& c) { return run_analyze(ctx, c); },
                        [&](const cmd::Test& c) { return run_test(ctx, c); },
                        [&](const cmd::Cache& c) { return run_cache(ctx, c); },
                        [&](const cmd::Bench& c) { return run_bench(ctx, c); },
                        [&](const cmd::Dashboard& c) { return run_dashboard(ctx, c); },
                        [&](const cmd::GenerateEnvTypes& c) { return run_generate_env_types(ctx, c); },
                        [&](const cmd::Completions& c) { return run_completions(ctx, c); },
                    },
                    ctx.cli.command);
}

}  // namespace vornel::cli
