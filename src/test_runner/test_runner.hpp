#pragma once
// The test runner: one test file in a fresh engine context. The context gets
// the framework prelude, `console.log`, a `require` stub, the environment
// shim, the setup files, the snapshot globals and matchers and, with coverage
// on, the recorder; then the test file is transformed like any project module
// (types stripped, JSX lowered) and run as a module whose imports are
// resolved, transformed and linked the way the build resolves them (each
// module once per file). Setup files are loaded the same way, before it.
//
// Running the file registers its tests; the runner then runs them one by one,
// each in a script step of its own bounded by the test's time-out. The
// framework reports every registration and result through a native function
// that it takes out of the global scope before any test code runs, so what a
// test file does to the globals, the built-ins or the framework's mirror
// lists cannot change the results.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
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
  // Set when a setup file did not load: the file's tests did not run.
  std::optional<std::string> setup_error;
};

struct RunLimits {
  // Loading the file with its imports and registering its tests.
  std::chrono::milliseconds file = std::chrono::seconds(30);
  // A test's time-out when it names none (`it(name, fn, ms)`). A test that
  // runs past it stops the file: its remaining tests are reported not run.
  // A test whose promise is pending once nothing is left to run fails at once.
  std::chrono::milliseconds test = std::chrono::seconds(5);
  // Whether a snapshot that is not stored yet is recorded (off in CI, where it
  // fails the test instead; `update_snapshots` still writes every snapshot).
  bool write_new_snapshots = true;
  // Whether `.only` may narrow a file's tests (off in CI, where it fails the file).
  bool allow_only = true;
};

// The modules of one run of test files: each module found, read and
// transformed once, its text then shared by every file of the run that
// imports it (every file still evaluates it afresh in its own context).
// Made for one configuration, which must outlive it; files changed during
// its life are not seen again, so a re-run takes a new one.
class RunModules {
 public:
  explicit RunModules(const VornelConfig& config);
  ~RunModules();
  RunModules(const RunModules&) = delete;
  RunModules& operator=(const RunModules&) = delete;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Runs one test file with the configuration's `test` section and `root`.
// Fails only when the file cannot be read as UTF-8 text (the read error).
// `modules`, when given, is the run's store of modules (made for `config`);
// without it the file's modules are its own.
Result<TestFileReport> run_test_file(const std::filesystem::path& file, const VornelConfig& config,
                                     const RunLimits& limits = {}, RunModules* modules = nullptr);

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
// The snapshot file of a test file: root / snapshot_dir / (its folder under src) / (file name with the
// extension "snap"); a file directly in src, or outside it, has no folder part.
std::filesystem::path snapshot_file_path(const std::filesystem::path& test_file, const VornelConfig& config);
SnapshotStore parse_snapshot_file(std::string_view text);

}  // namespace vornel::test_runner
