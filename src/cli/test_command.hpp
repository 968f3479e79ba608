#pragma once
// `vornel test`: finds the test files under src, runs each in its own engine
// context, prints every result and a summary, and on request re-runs on
// changes (--watch) or writes and serves the HTML report (--ui).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/error.hpp"
#include "test_runner/test_report.hpp"

namespace vornel::cli {

inline constexpr std::string_view kDefaultTestPattern = "**/*.{test,spec}.{ts,tsx,js,jsx}";
inline constexpr unsigned short kTestReportPort = 5174;

struct TestOptions {
  std::optional<std::string> pattern;
  bool watch = false;
  bool ui = false;
};

// The option when given, else the only `include` entry, else the default.
std::string test_pattern_or_default(const std::optional<std::string>& pattern, const std::vector<std::string>& include);

// Test files under `dir`, in listing order: names holding ".test." or
// ".spec." with the extension ts, tsx, js or jsx; directories named
// node_modules or starting with "." are not entered.
Status find_test_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// Whether an event's paths hold one that is not under a node_modules,
// .vornel or target directory (the components below the root are compared).
bool has_relevant_change(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& root);

// The path shown for a test file: relative to the root when under it, "/" separated.
std::string test_display_path(const std::filesystem::path& file, const std::filesystem::path& root);

// The printed block of one file's results in the first run.
std::string test_file_block(const std::string& display, const test_runner::TestFileReport& report);

Status run_test_command(const VornelConfig& config, const TestOptions& options);

}  // namespace vornel::cli
