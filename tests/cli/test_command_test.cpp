// `vornel test` as a user runs it, on the sample project in fixtures/test_project.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/test_command.hpp"
#include "common/program.hpp"
#include "common/running.hpp"
#include "platform/process.hpp"

// Runs `vornel test` in throwaway projects and calls a few of its helpers directly, to pin the
// printed results, the exit status and the files left behind. A Project makes the directory, and
// run_in() or run_vornel() starts the program there and returns its streams. The CI variable
// changes the outcome, so the CI tests set it themselves while run_in() removes it. The watch test
// instead keeps one process alive and edits files between reads, so its order of steps counts.
extern char** environ;

namespace vornel::cli {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Owns one directory under the system's temporary directory and deletes it on destruction. It must
// outlive every program run inside it.
struct Project {
  stdfs::path path;
  // A bool picks this constructor and a string literal the other one: Project() copies the sample,
  // while Project(false) and Project(nullptr) both give an empty directory.
  explicit Project(bool with_sample = true) : Project(with_sample ? "test_project" : nullptr) {}
  // A copy of the fixture project of that name (none: an empty directory).
  explicit Project(const char* fixture) {
    // The process id separates test processes and the counter separates Projects within one
    // process.
    path = stdfs::temp_directory_path() / ("vornel-testcmd-" + std::to_string(::getpid()) + "-" + std::to_string(n()++));
    stdfs::remove_all(path);
    stdfs::create_directories(path);
    // canonical() needs an existing path, so it comes after the directory is made. It resolves
    // links, in case the temporary directory is itself reached through one.
    path = stdfs::canonical(path);
    if (fixture) {
      stdfs::copy(stdfs::path(VORNEL_SOURCE_DIR) / "tests/cli/fixtures" / fixture, path, stdfs::copy_options::recursive);
    }
  }
  // remove_all deletes symbolic links without following them, so a linked react loses only its
  // link.
  ~Project() { stdfs::remove_all(path); }
  // Links the npm corpus's react into the project; false when it is not installed.
  bool link_react() const {
    stdfs::path react = stdfs::path(VORNEL_CORPUS_DIR) / "node_modules" / "react";
    if (!stdfs::exists(react / "package.json")) return false;
    stdfs::create_directories(path / "node_modules");
    stdfs::create_directory_symlink(react, path / "node_modules" / "react");
    return true;
  }
  // Replaces a file that is already there and creates missing folders; binary mode keeps the bytes
  // as given.
  void write(const std::string& rel, std::string_view text) const {
    stdfs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << text;
  }
  // A static inside the function gives all Projects one counter; the constructor's post-increment
  // hands out 0, 1, 2 and so on.
  static int& n() {
    static int v = 0;
    return v;
  }
};

process::RunOutput run_in(const stdfs::path& cwd, std::vector<std::string> args) {
  // Colours on: the command's lines carry their escape sequences. Outside CI
  // whatever runs the tests: a new snapshot is written, not failed.
  return run_vornel(cwd, {"-u", "NO_COLOR", "-u", "CI", "VORNEL_LOG="}, args);
}

TEST(TestCommand, SampleProjectPrintsEveryResultAndFailsOnFailures) {
  Project p;
  bool react = p.link_react();
  // Without react the components folder is dropped, and the expected numbers below go down by one
  // with it: 7 files become 6 and 8 passes become 7.
  if (!react) stdfs::remove_all(p.path / "src/components");
  auto r = run_in(p.path, {"test"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Error: 2 tests failed\n");
  // Each piece is searched for on its own, so their order is not checked. Pieces for passed tests
  // stop at the name or the opening bracket, leaving out what the program prints after that.
  const std::vector<std::string> present = {
      "\n  \x1b[36mvornel test\x1b[0m — running tests...\n\n",
      react ? "  Found 7 test file(s)\n\n" : "  Found 6 test file(s)\n\n",
      // it.only in the file: its other tests are skipped.
      "\n  \x1b[90msrc/math.test.ts\x1b[0m\n"
      "    \x1b[90m○\x1b[0m \x1b[90mmath\x1b[0m › adds \x1b[90m(skipped)\x1b[0m\n",
      "    \x1b[90m○\x1b[0m \x1b[90mmath\x1b[0m › is skipped \x1b[90m(skipped)\x1b[0m\n",
      "    \x1b[32m✓\x1b[0m \x1b[90mmath\x1b[0m › runs with only \x1b[90m(",
      "    \x1b[31m✗\x1b[0m fails on a rejected promise\n"
      "      \x1b[31m  rejected <late> & \"quoted\" (src/async.test.js:7:9)\x1b[0m\n",
      "    \x1b[32m✓\x1b[0m runs after the async tests",
      "    \x1b[31m✗\x1b[0m \x1b[90mbroken\x1b[0m › compares\n",
      "    \x1b[32m✓\x1b[0m second sees the hook order",
      "    \x1b[32m✓\x1b[0m vi.fn keeps the implementation",
      "    \x1b[32m✓\x1b[0m matches its snapshot",
      "  \x1b[90m○ src/empty.test.js (no tests)\x1b[0m\n",
      react ? "\n  \x1b[32mTests:\x1b[0m  8 passed, 4 skipped, 2 failed\n\n"
            : "\n  \x1b[32mTests:\x1b[0m  7 passed, 4 skipped, 2 failed\n\n",
  };
  for (const auto& text : present) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  if (react) {
    EXPECT_NE(r.out.find("    \x1b[32m✓\x1b[0m renders an element"), std::string::npos) << r.out;
  }
  for (const char* absent : {"hidden", "in modules", "mjs", "Coverage"})
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent << "\n" << r.out;
  EXPECT_TRUE(stdfs::exists(p.path / "__snapshots__" / "snap.test.snap"));
}

// In CI a snapshot nobody stored fails the run and is not written: a pass
// there would compare nothing. CI=false is no CI.
TEST(TestCommand, InCiANewSnapshotFailsTheRun) {
  Project p(false);
  p.write("src/snap.test.js", "it('matches its snapshot', () => expect({ a: 1 }).toMatchSnapshot());\n");
  const stdfs::path file = p.path / "__snapshots__" / "snap.test.snap";
  for (const char* ci : {"CI=true", "CI=1"}) {
    auto r = run_vornel(p.path, {"NO_COLOR=1", "VORNEL_LOG=", ci}, {"test"});
    EXPECT_EQ(r.exit_code, 1) << ci << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("is not stored, and new snapshots are not written in CI"), std::string::npos) << r.out;
    EXPECT_FALSE(stdfs::exists(file)) << ci;
  }
  for (const char* ci : {"CI=false", "CI="}) {
    // Every round must start without a snapshot; otherwise CI= would merely compare with the file
    // that CI=false stored.
    stdfs::remove_all(p.path / "__snapshots__");
    auto r = run_vornel(p.path, {"NO_COLOR=1", "VORNEL_LOG=", ci}, {"test"});
    EXPECT_EQ(r.exit_code, 0) << ci << "\n" << r.out << r.err;
    EXPECT_TRUE(stdfs::exists(file)) << ci;
  }
  // Stored: CI compares it.
  auto stored = run_vornel(p.path, {"NO_COLOR=1", "VORNEL_LOG=", "CI=true"}, {"test"});
  // Depends on the loop above, whose last round left the snapshot in place.
  EXPECT_EQ(stored.exit_code, 0) << stored.out << stored.err;
}

// In CI a file's `.only` fails the run instead of leaving its other tests out.
TEST(TestCommand, InCiOnlyFailsTheRun) {
  Project p(false);
  // The second test throws if it ever runs, so the local exit status of 0 below shows that .only
  // really left it out.
  p.write("src/a.test.js", "it.only('picked', () => {});\nit('left out', () => { throw new Error('broken'); });\n");
  auto ci = run_vornel(p.path, {"NO_COLOR=1", "VORNEL_LOG=", "CI=true"}, {"test"});
  EXPECT_EQ(ci.exit_code, 1) << ci.out << ci.err;
  EXPECT_NE(ci.out.find("test.only is not allowed in CI"), std::string::npos) << ci.out;
  auto local = run_vornel(p.path, {"-u", "CI", "NO_COLOR=1", "VORNEL_LOG="}, {"test"});
  EXPECT_EQ(local.exit_code, 0) << local.out << local.err;
}

TEST(TestCommand, PassingRunsNoTestsAndCoverage) {
  Project p;
  // The sample fails on purpose, so the failing files go first; the components go too because
  // react is not linked here.
  stdfs::remove(p.path / "src/failing.spec.js");
  stdfs::remove(p.path / "src/async.test.js");
  stdfs::remove_all(p.path / "src/components");
  p.write("vornel.json", "{\"entry\": [\"src/math.ts\"], \"test\": {\"coverage\": true, \"coverage_reporter\": \"lcov\"}}");
  auto r = run_in(p.path, {"test", "--pattern", "whatever"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  \x1b[90mCoverage report (lcov):\x1b[0m\n  \x1b[90m  Coverage data collected from 3 file(s)\x1b[0m\n\n"),
            std::string::npos)
      << r.out;

  Project empty(false);
  auto none = run_in(empty.path, {"test", "-p", "src/**/*.check.js"});
  // Finding no test file is not an error: the run exits 0 and repeats the pattern it was given.
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "\n  \x1b[36mvornel test\x1b[0m — running tests...\n\n"
                      "  \x1b[33mNo test files found matching: src/**/*.check.js\x1b[0m\n\n");
}

// The framework on a project whose every result is known: structural
// equality, readable messages, thrown values of any kind, unknown matchers
// and a setup file that is a module.
TEST(TestCommand, FrameworkProjectReportsEveryResult) {
  Project p("test_framework");
  auto r = run_in(p.path, {"test"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // The 28 rows below are the 13 passes and 15 failures counted here, so a test added to the
  // fixture needs a new row and new totals. A describe block that throws counts as one failed
  // test.
  EXPECT_EQ(r.err, "Error: 15 tests failed\n");
  EXPECT_NE(r.out.find("  Found 4 test file(s)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  \x1b[32mTests:\x1b[0m  13 passed, 0 skipped, 15 failed\n\n"), std::string::npos) << r.out;
  struct Row {
    // Empty for a test outside any describe block; the line then has no suite name and no ›.
    const char* suite;
    const char* name;
    const char* error;  // null: passed
  };
  const Row rows[] = {
      {"toEqual", "member order does not matter", nullptr},
      {"toEqual", "NaN equals NaN", nullptr},
      {"toEqual", "undefined members count as absent", nullptr},
      {"toEqual", "dates and regexps by value", nullptr},
      {"toEqual", "maps and sets by value", nullptr},
      {"toEqual", "typed and nested arrays by value", nullptr},
      {"toEqual", "class instances by value", nullptr},
      {"toEqual", "different dates differ", "Expected 1970-01-01T00:00:00.000Z to equal 1970-01-01T00:00:00.001Z"},
      {"toEqual", "different instances differ", "Expected Point {\"x\": 1, \"y\": 2} to equal Point {\"x\": 1, \"y\": 3}"},
      {"toEqual", "different maps differ", "Expected Map {\"k\" => 1} to equal Map {\"k\" => 2}"},
      {"toBe", "NaN is NaN", nullptr},
      {"toBe", "+0 is not -0", "Expected 0 to be -0"},
      {"toBe", "objects by identity", "Expected {\"a\": 1} to be {\"a\": 1}"},
      {"messages", "undefined and NaN", "Expected {\"a\": undefined, \"b\": NaN} to equal {\"b\": 0}"},
      {"messages", "functions", "Expected [Function named] to be null"},
      {"messages", "cycles", "Expected {\"name\": \"loop\", \"self\": [Circular]} to equal {}"},
      {"", "throws a string", "plain text"},
      {"", "throws an object", "{\"code\": 42}"},
      {"", "throws an object whose toString throws", "{\"toString\": [Function toString]}"},
      {"", "runs after them", nullptr},
      {"", "a block that throws a string", "describe block error: bad block"},
      {"a block that throws an object", "registered before the throw", nullptr},
      {"", "a block that throws an object", "describe block error: {\"reason\": \"setup\"}"},
      {"", "runs after the blocks", nullptr},
      {"", "an unknown matcher", "expect(...).toMatchFileSnapshot is not supported by vornel test"},
      {"", "an unknown negated matcher", "expect(...).not.toHaveResolved is not supported by vornel test"},
      {"", "known matchers still work", nullptr},
      {"", "the setup file ran as a module", nullptr},
  };
  for (const Row& row : rows) {
    // For suite "toBe" this gives a space, the dimmed name and " ›"; the test's name follows after
    // another space.
    std::string prefix = *row.suite ? std::string(" \x1b[90m") + row.suite + "\x1b[0m ›" : "";
    // A failure takes two lines, the name and then the message; a pass is matched up to the
    // bracket after its name.
    std::string line = row.error ? "    \x1b[31m✗\x1b[0m" + prefix + " " + row.name + "\n      \x1b[31m  " + row.error
                                 : "    \x1b[32m✓\x1b[0m" + prefix + " " + row.name + " \x1b[90m(";
    std::size_t at = r.out.find(line);
    // ASSERT, because with npos the offset below would wrap round to line.size() - 1 and test an
    // unrelated part of the output.
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.out;
    // A failure ends there or names its place in the test file.
    if (row.error) {
      std::string_view rest = std::string_view(r.out).substr(at + line.size());
      // Catches a message that only begins with the expected text and then goes on.
      EXPECT_TRUE(rest.starts_with("\x1b[0m\n") || rest.starts_with(" (src/")) << line << "\n" << r.out;
    }
  }

  // A setup file that does not load stops the run with its error.
  p.write("test/broken.js", "throw new Error('setup broke');\n");
  // Replaces the whole config, so the broken file is the only setup file left.
  p.write("vornel.json", "{\"test\": {\"setup_files\": [\"test/broken.js\"]}}");
  auto broken = run_in(p.path, {"test"});
  EXPECT_EQ(broken.exit_code, 1) << broken.out;
  EXPECT_TRUE(broken.err.starts_with("Error: Setup file test/broken.js failed to load: Error: setup broke (")) << broken.err;
  // No check mark anywhere: no test got as far as passing.
  EXPECT_EQ(broken.out.find("✓"), std::string::npos) << broken.out;
}

// The exit code follows the real results, whatever the file does to the
// framework's lists and the JSON functions.
TEST(TestCommand, TamperingChangesNoResult) {
  Project p(nullptr);
  // The failing test stands first, so there is already a failure to hide when the second one
  // empties the list and replaces JSON.stringify.
  p.write("src/tamper.test.js", R"JS(
it('fails', () => expect(1).toBe(2));
it('hides it', () => {
  __vornel_test_results.length = 0;
  JSON.stringify = () => '[]';
  Array.prototype.toJSON = function () { return []; };
});
)JS");
  auto r = run_in(p.path, {"test"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // Both results must survive: the failure from the first test and the pass of the one that
  // tampered.
  EXPECT_NE(r.out.find("1 passed, 0 skipped, 1 failed"), std::string::npos) << r.out;
}

TEST(TestCommand, HelpersFollowTheNameRules) {
  // A pattern given on the command line wins; without one a single configured pattern is used, and
  // two configured patterns fall back to the default.
  EXPECT_EQ(test_pattern_or_default(std::string("x"), {"a", "b"}), "x");
  EXPECT_EQ(test_pattern_or_default(std::nullopt, {"only"}), "only");
  EXPECT_EQ(test_pattern_or_default(std::nullopt, {"a", "b"}), kDefaultTestPattern);
  const stdfs::path root = "/work/target/app";
  // One relevant path is enough for the whole batch. A path is ignored when a folder below the
  // root is node_modules, target or .vornel; names are compared whole, so targets.ts still counts.
  // An empty batch is not relevant.
  struct Case {
    std::vector<stdfs::path> paths;
    bool relevant;
  };
  const Case cases[] = {
      {{"/work/target/app/src/a.ts"}, true},  // "target" above the root does not count
      {{"/work/target/app/src/node_modules/x/a.js"}, false},
      {{"/work/target/app/src/target/a.ts"}, false},
      {{"/work/target/app/.vornel/test-report.html"}, false},
      {{"/work/target/app/src/targets.ts"}, true},
      {{"/work/target/app/src/node_modules/x.js", "/work/target/app/src/b.ts"}, true},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_relevant_change(c.paths, root), c.relevant) << ::testing::PrintToString(c.paths);
  EXPECT_EQ(test_display_path("/p/src/a.test.ts", "/p"), "src/a.test.ts");
  // A file outside the root keeps its full path.
  EXPECT_EQ(test_display_path("/elsewhere/a.test.ts", "/p"), "/elsewhere/a.test.ts");
}

// A folder linked back to one above it is a loop: its files are found once,
// not once per level until the system refuses the path.
TEST(TestCommand, ALinkBackUpIsSearchedOnce) {
  Project p(false);
  p.write("src/a/x.test.js", "it('x', () => expect(1).toBe(1));\n");
  // The target is relative to the link's own folder, src/a, so up leads back to src and
  // src/a/up/a/x.test.js is the same file again.
  stdfs::create_directory_symlink("..", p.path / "src/a/up");
  std::vector<stdfs::path> files;
  ASSERT_TRUE(find_test_files(p.path / "src", files));
  EXPECT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
  // The same loop once more through the whole program, this time searched from the project root.
  auto r = run_in(p.path, {"test"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  Found 1 test file(s)\n"), std::string::npos) << r.out;
}

TEST(TestCommand, WatchModeRerunsAfterAChange) {
  Project p;
  stdfs::remove_all(p.path / "src/components");
  Running run(p.path, {"test", "--watch"});
  // Waits until the program says it is watching; a file changed earlier might belong to the first
  // run instead.
  ASSERT_TRUE(run.read_until("Watch mode — press Ctrl+C to exit")) << run.out();
  // Ignored places do not trigger a run; a source change does, once per burst.
  p.write("src/node_modules/pkg/index.js", "x");
  p.write("src/math.test.ts", "import { add } from './math';\ntest('changed', () => expect(add(1, 1)).toBe(3));\n");
  // Written right after the previous file so that both changes fall into one burst and cause a
  // single re-run.
  p.write("src/hooks.test.js", "test('also changed', () => {});\n");
  ASSERT_TRUE(run.read_until("re-running tests...")) << run.out();
  // Reads on to the summary, so that the results checked below have all arrived.
  ASSERT_TRUE(run.read_until("\n  \x1b[32mTests:\x1b[0m")) << run.out();
  const std::string& out = run.out();
  // Cuts off the first run, whose results could otherwise satisfy the checks.
  std::string rerun = out.substr(out.find("re-running tests..."));
  // The failure names its line in the file as it is now.
  EXPECT_NE(rerun.find("  \x1b[31m✗\x1b[0m  › changed\n    \x1b[31mExpected 2 to be 3 (src/math.test.ts:2:41)\x1b[0m\n"),
            std::string::npos)
      << rerun;
  EXPECT_NE(rerun.find("  \x1b[32m✓\x1b[0m  › also changed\n"), std::string::npos) << rerun;
  // This test was not among the edited files, so its result shows that the re-run covers the
  // others too.
  EXPECT_NE(rerun.find("  \x1b[31m✗\x1b[0m broken › compares\n"), std::string::npos) << rerun;
  EXPECT_EQ(rerun.find("no tests"), std::string::npos) << rerun;
  // The search starts one character past the first match, so it finds a second re-run if there was
  // one.
  EXPECT_EQ(out.find("re-running tests...", out.find("re-running tests...") + 1), std::string::npos) << out;
}

// The JavaScript engine is a module of its own that only commands running
// scripts load; the loader's own trace of the files it opens shows which.
TEST(TestCommand, OnlyCommandsThatRunScriptsLoadTheEngine) {
  Project p(false);
  p.write("src/one.test.js", "it('works', () => { expect(1 + 1).toBe(2); });\n");
  auto traced = [&](std::vector<std::string> args) {
    // LD_DEBUG=files makes the dynamic loader write its trace to standard error, which is why
    // loads_engine() searches r.err.
    std::vector<std::string> argv = {"-u", "VORNEL_WORKER_THREADS", "VORNEL_LOG=", "LD_DEBUG=files", kBinary};
    for (auto& a : args) argv.push_back(a);
    process::RunOptions options;
    options.cwd = p.path;
    auto r = process::run("env", argv, options);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : process::RunOutput{};
  };
  auto loads_engine = [](const process::RunOutput& r) {
    // Either library counts: the program's own engine module or the mozjs library.
    return r.err.find("file=libvornel-js.so") != std::string::npos ||
           r.err.find("file=libmozjs") != std::string::npos;
  };
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"build", "--help"}, {"build"}}) {
    // The exit status is left unchecked here, since only the loaded files matter.
    auto r = traced(args);
    EXPECT_FALSE(loads_engine(r)) << args.front() << "\n" << r.err;
  }
  auto test = traced({"test"});
  EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
  EXPECT_NE(test.out.find("1 passed"), std::string::npos) << test.out;
  // Also proves that the trace works; without this, finding no engine in the runs above would mean
  // nothing.
  EXPECT_TRUE(loads_engine(test)) << test.err;
}

}  // namespace
}  // namespace vornel::cli
