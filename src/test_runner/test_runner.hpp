#pragma once
// The test runner: one test file in a fresh engine context. The context gets
// the framework prelude, `console.log`, a `require` stub, the environment
// shim, the setup files, the snapshot globals and matchers and, with coverage
// on, the recorder; then the test file is transformed like any project module
// (types stripped, JSX lowered) and run as a module whose imports are
// resolved, transformed and linked the way the build resolves them (each
// module once per file). The results are read back from the framework's list.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel {
struct VornelConfig;
}

namespace vornel::test_runner {

inline constexpr std::string_view kTestLogTarget = "vidodozere_js_plugin_host::test_runner";

enum class TestStatus : std::uint8_t { Passed = 0, Failed = 1, Skipped = 2 };

struct TestResult {
  std::string name;
  std::string suite;
  TestStatus status = TestStatus::Skipped;
  std::optional<std::string> error;
  unsigned __int128 duration_ms = 0;
};

struct TestFileReport {
  std::vector<TestResult> results;
  std::size_t total = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;
};

// Runs one test file with the configuration's `test` section and `root`.
// Fails only when the file cannot be read as UTF-8 text (the read error).
Result<TestFileReport> run_test_file(const std::filesystem::path& file, const VornelConfig& config);

// The results of the framework's JSON result list (an unreadable text gives none).
std::vector<TestResult> parse_test_results(std::string_view json_text);

// Comments removed (a quote of any kind flips the string flag; no escapes),
// then every line passed through rewrite_exports_for_eval.
std::string strip_js_comments(std::string_view source);
// A line with the module syntax a script cannot hold rewritten or dropped.
std::string rewrite_exports_for_eval(std::string_view line);

// The native behind the tests' `console.log`.
void test_console_log(std::span<const std::string> args);

// ---- Snapshot files: "{key}\t{value}\n" lines ----
using SnapshotStore = std::map<std::string, std::string>;
// The file of a test file: root / snapshot_dir / (file name with the extension "snap").
std::filesystem::path snapshot_file_path(const std::filesystem::path& test_file, const VornelConfig& config);
SnapshotStore parse_snapshot_file(std::string_view text);

}  // namespace vornel::test_runner
