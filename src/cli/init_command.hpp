#pragma once
// `vornel init`: adopts the tool in the project of a directory (the current
// one for the command): vornel.config.ts, the dev/build/preview scripts of
// package.json, .gitignore entries, and .env and index.html when missing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/project_detect.hpp"
#include "cli/project_output.hpp"
#include "platform/error.hpp"

namespace vornel::cli {

// The vornel.config.ts that init writes for a detected project.
std::string render_init_config(const ProjectInfo& info, std::string_view framework);

// The framework value of the configuration for a detection: react for the
// React meta-frameworks, vue for Nuxt, auto where no accepted value fits.
std::string_view init_framework_value(DetectedFramework detected);

// Asks "Proceed with these settings?"; an error counts as no.
using Confirm = std::function<Result<bool>(std::string_view question, bool default_yes)>;

struct InitOptions {
  bool force = false;
  std::optional<std::string> framework;
};

// The command body on `dir`. `confirm` is asked only when given (the command
// passes it when standard input is a terminal) and `force` is off.
Status run_init_command(const InitOptions& options, const std::filesystem::path& dir, const Print& print,
                        const Confirm& confirm);

}  // namespace vornel::cli
