// `vornel config` and `vornel generate-env-types`: the configuration is
// loaded as every command's set-up does (--config file or discovery under
// --root, then the canonical root), and the command bodies of the
// configuration subsystem run on it.
#include "cli/commands.hpp"
#include "config/commands.hpp"
#include "config/discovery.hpp"

namespace vornel::cli {

Status run_config(CommandContext& ctx, const cmd::Config&) {
  VORNEL_TRY(config, config::load_command_config(ctx.cli.root, ctx.cli.config));
  return config::run_config_command(config);
}

Status run_generate_env_types(CommandContext& ctx, const cmd::GenerateEnvTypes&) {
  VORNEL_TRY(config, config::load_command_config(ctx.cli.root, ctx.cli.config));
  return config::run_generate_env_types_command(config);
}

}  // namespace vornel::cli
