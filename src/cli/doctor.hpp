#pragma once
// `vornel doctor`: checks of the loaded configuration and of the project
// directory, grouped into a report. Reads only; never fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"

namespace vornel::cli {

enum class CheckStatus : std::uint8_t { Pass = 0, Warn = 1, Fail = 2, Info = 3 };
enum class CheckCategory : std::uint8_t { Config = 0, Dependencies = 1, Performance = 2, Project = 3, Security = 4 };

struct DoctorCheck {
  std::string title;
  std::string message;
  std::optional<std::string> fix;
  CheckStatus status = CheckStatus::Pass;
  CheckCategory category = CheckCategory::Config;
};

struct DoctorReport {
  std::vector<DoctorCheck> checks;  // in the order the checks ran
  std::uint64_t passed = 0, warnings = 0, failed = 0, info = 0;
};

// Runs every check; file probes are relative to `dir` (the current
// directory for the command), whatever the configuration's root.
DoctorReport run_doctor_checks(const VornelConfig& config, const std::filesystem::path& dir = ".");

// The printed report (banner not included): groups, summary, closing line.
std::string format_doctor_report(const DoctorReport& report);

// True when a .gitignore text has a line that ignores ".env" itself:
// ".env", ".env*", "*.env" or ".env/", with or without a leading "/";
// comments are skipped and a later "!" line of the same form undoes it.
bool gitignore_covers_env(std::string_view gitignore);

}  // namespace vornel::cli
