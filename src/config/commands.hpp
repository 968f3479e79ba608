#pragma once
// The bodies of `vornel config` and `vornel generate-env-types`.
#include <filesystem>
#include <string>

#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel::config {

// The report of `vornel config`: validation of the configuration file found
// in `dir` (the current directory for the command), then the summary of the
// loaded configuration. Fails only when the found file cannot be read.
Result<std::string> config_command_output(const VornelConfig& loaded, const std::filesystem::path& dir);
// Prints that report for the current directory to standard output.
Status run_config_command(const VornelConfig& loaded);

// Writes vornel-env.d.ts in the configuration's root for its mode and
// prefixes; returns the path written.
Result<std::filesystem::path> write_env_types(const VornelConfig& config);
// The command: heading, write, confirmation line on standard output.
Status run_generate_env_types_command(const VornelConfig& config);

}  // namespace vornel::config
