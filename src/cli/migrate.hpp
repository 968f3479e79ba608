#pragma once
// `vornel migrate`: turns another build tool's configuration file (Vite,
// webpack, a Create React App overrides file, Next.js) into a
// vornel.config.ts, reading the file as text with the scanners of
// config_scan.hpp; nothing is evaluated.
#include <filesystem>
#include <string>
#include <vector>

#include "cli/project_output.hpp"
#include "platform/error.hpp"

namespace vornel::cli {

struct MigrationReport {
  std::string source;  // the tool and the file read, "Vite (vite.config.ts)"
  std::string config_text;
  std::vector<std::string> migrated_fields;
  std::vector<std::string> warnings;
};

// Finds the first known configuration file in `dir` and maps it. Errors: no
// such file, or the chosen file cannot be read.
Result<MigrationReport> migrate_config(const std::filesystem::path& dir);

// The command body on `dir`. An existing vornel.config.ts is kept as
// vornel.config.ts.bak before the new one is written; when that backup
// exists already nothing is written and the command fails. A missing or
// unreadable source file is printed and fails the command too.
Status run_migrate_command(bool dry_run, const std::filesystem::path& dir, const Print& print);

}  // namespace vornel::cli
