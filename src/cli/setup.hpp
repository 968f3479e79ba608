#pragma once
// Command set-up: the configuration every command runs with, and the
// command's options written into it before the command starts.
#include "cli/cli.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel::cli {

// Loads the configuration for the parsed command line (the --config file read
// as JSON, or discovery under --root), with `root` set to the canonical
// project root, and applies the command's overrides.
Result<VornelConfig> command_config(const Cli& cli);

// Writes the options of `command` that live in the configuration: dev's port,
// host, open and development mode; build's out_dir, source_maps, profile,
// build.verify_output, budgets.enabled and production mode; production mode
// for analyze and bench. An absent option leaves the configured value.
void apply_command_overrides(VornelConfig& config, const Commands& command);

}  // namespace vornel::cli
