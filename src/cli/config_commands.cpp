// `vornel config` and `vornel generate-env-types`: the command bodies of the
// configuration subsystem run on the configuration of the command set-up.
#include "cli/commands.hpp"
#include "config/commands.hpp"

namespace vornel::cli {

Status run_config(CommandContext& ctx, const cmd::Config&) {
  return config::run_config_command(ctx.config);
}

Status run_generate_env_types(CommandContext& ctx, const cmd::GenerateEnvTypes&) {
  return config::run_generate_env_types_command(ctx.config);
}

}  // namespace vornel::cli
