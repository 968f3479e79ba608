/*
 * Loads the configuration and then writes the command's options over it, in that order, so that
 * the command line wins over the file.
 */
#include "cli/setup.hpp"

#include <variant>

#include "config/discovery.hpp"

namespace vornel::cli {

void apply_command_overrides(VornelConfig& config, const Commands& command) {
  if (const auto* dev = std::get_if<cmd::Dev>(&command)) {
    if (dev->port) config.dev_server.port = *dev->port;
    if (dev->host) config.dev_server.host = *dev->host;
    // The plain flags work in one direction: leaving one out keeps the configured value and does
    // not reset it.
    if (dev->open) config.dev_server.open = true;
    config.mode = Mode::Development;
  } else if (const auto* build = std::get_if<cmd::Build>(&command)) {
    if (build->out_dir) config.out_dir = *build->out_dir;
    if (build->no_sourcemap) config.source_maps = false;
    if (build->profile) config.profile = true;
    if (build->verify) config.build.verify_output = true;
    if (build->check_budgets) config.budgets.enabled = true;
    config.mode = Mode::Production;
  } else if (std::holds_alternative<cmd::Analyze>(command) || std::holds_alternative<cmd::Bench>(command)) {
    // Commands that match none of these branches keep the mode that was loaded.
    config.mode = Mode::Production;
  }
}

Result<VornelConfig> command_config(const Cli& cli) {
  // A load failure returns here, before an override is applied.
  VORNEL_TRY(config, config::load_command_config(cli.root, cli.config));
  apply_command_overrides(config, cli.command);
  return config;
}

}  // namespace vornel::cli
