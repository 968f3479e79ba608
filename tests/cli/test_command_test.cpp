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
#include "platform/process.hpp"

extern char** environ;

namespace vornel::cli {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

struct Project {
  stdfs::path path;
  explicit Project(bool with_sample = true) {
    path = stdfs::temp_directory_path() / ("vornel-testcmd-" + std::to_string(::getpid()) + "-" + std::to_string(n()++));
    stdfs::remove_all(path);
    stdfs::create_directories(path);
    path = stdfs::canonical(path);
    if (with_sample) {
      stdfs::copy(stdfs::path(VORNEL_SOURCE_DIR) / "tests/cli/fixtures/test_project", path,
                  stdfs::copy_options::recursive);
    }
  }
  ~Project() { stdfs::remove_all(path); }
  // Links the npm corpus's react into the project; false when it is not installed.
  bool link_react() const {
    stdfs::path react = stdfs::path(VORNEL_CORPUS_DIR) / "node_modules" / "react";
    if (!stdfs::exists(react / "package.json")) return false;
    stdfs::create_directories(path / "node_modules");
    stdfs::create_directory_symlink(react, path / "node_modules" / "react");
    return true;
  }
  void write(const std::string& rel, std::string_view text) const {
    stdfs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << text;
  }
  static int& n() {
    static int v = 0;
    return v;
  }
};

process::RunOutput run_in(const stdfs::path& cwd, std::vector<std::string> args) {
  // Colours on: the command's lines carry their escape sequences.
  std::vector<std::string> argv = {"-u", "VORNEL_WORKER_THREADS", "-u", "NO_COLOR", "VORNEL_LOG=", kBinary};
  for (auto& a : args) argv.push_back(a);
  process::RunOptions options;
  options.cwd = cwd;
  auto r = process::run("env", argv, options);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : process::RunOutput{};
}

TEST(TestCommand, SampleProjectPrintsEveryResultAndFailsOnFailures) {
  Project p;
  bool react = p.link_react();
  if (!react) stdfs::remove_all(p.path / "src/components");
  auto r = run_in(p.path, {"test"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Error: 2 tests failed\n");
  const std::vector<std::string> present = {
      "\n  \x1b[36mvornel test\x1b[0m — running tests...\n\n",
      react ? "  Found 7 test file(s)\n\n" : "  Found 6 test file(s)\n\n",
      "\n  \x1b[90msrc/math.test.ts\x1b[0m\n"
      "    \x1b[32m✓\x1b[0m \x1b[90mmath\x1b[0m › adds \x1b[90m(",
      "    \x1b[90m○\x1b[0m \x1b[90mmath\x1b[0m › is skipped \x1b[90m(skipped)\x1b[0m\n",
      "    \x1b[32m✓\x1b[0m \x1b[90mmath\x1b[0m › runs with only \x1b[90m(",
      "    \x1b[31m✗\x1b[0m fails on a rejected promise\n      \x1b[31m  rejected <late> & \"quoted\"\x1b[0m\n",
      "    \x1b[32m✓\x1b[0m runs after the async tests",
      "    \x1b[31m✗\x1b[0m \x1b[90mbroken\x1b[0m › compares\n",
      "    \x1b[32m✓\x1b[0m second sees the hook order",
      "    \x1b[32m✓\x1b[0m vi.fn keeps the implementation",
      "    \x1b[32m✓\x1b[0m matches its snapshot",
      "  \x1b[90m○ src/empty.test.js (no tests)\x1b[0m\n",
      react ? "\n  \x1b[32mTests:\x1b[0m  10 passed, 2 skipped, 2 failed\n\n"
            : "\n  \x1b[32mTests:\x1b[0m  9 passed, 2 skipped, 2 failed\n\n",
  };
  for (const auto& text : present) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  if (react) {
    EXPECT_NE(r.out.find("    \x1b[32m✓\x1b[0m renders an element"), std::string::npos) << r.out;
  }
  for (const char* absent : {"hidden", "in modules", "mjs", "Coverage"})
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent << "\n" << r.out;
  EXPECT_TRUE(stdfs::exists(p.path / "__snapshots__" / "snap.test.snap"));
}

TEST(TestCommand, PassingRunsNoTestsAndCoverage) {
  Project p;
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
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "\n  \x1b[36mvornel test\x1b[0m — running tests...\n\n"
                      "  \x1b[33mNo test files found matching: src/**/*.check.js\x1b[0m\n\n");
}

TEST(TestCommand, HelpersFollowTheNameRules) {
  EXPECT_EQ(test_pattern_or_default(std::string("x"), {"a", "b"}), "x");
  EXPECT_EQ(test_pattern_or_default(std::nullopt, {"only"}), "only");
  EXPECT_EQ(test_pattern_or_default(std::nullopt, {"a", "b"}), kDefaultTestPattern);
  const stdfs::path root = "/work/target/app";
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
  EXPECT_EQ(test_display_path("/elsewhere/a.test.ts", "/p"), "/elsewhere/a.test.ts");
}

// Starts the program with its output on a pipe; `read_until` polls it with a bound.
class Running {
 public:
  Running(const stdfs::path& cwd, std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> full = {"env", "-u", "NO_COLOR", "VORNEL_LOG=", kBinary};
    for (auto& a : args) full.push_back(a);
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "env", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool read_until(std::string_view text, std::chrono::seconds bound = 30s) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (out_.find(text, seen_) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      out_.append(buf, static_cast<std::size_t>(n));
    }
    seen_ = out_.find(text, seen_) + text.size();
    return true;
  }
  const std::string& out() const { return out_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
  std::size_t seen_ = 0;
};

TEST(TestCommand, WatchModeRerunsAfterAChange) {
  Project p;
  stdfs::remove_all(p.path / "src/components");
  Running run(p.path, {"test", "--watch"});
  ASSERT_TRUE(run.read_until("Watch mode — press Ctrl+C to exit")) << run.out();
  // Ignored places do not trigger a run; a source change does, once per burst.
  p.write("src/node_modules/pkg/index.js", "x");
  p.write("src/math.test.ts", "import { add } from './math';\ntest('changed', () => expect(add(1, 1)).toBe(3));\n");
  p.write("src/hooks.test.js", "test('also changed', () => {});\n");
  ASSERT_TRUE(run.read_until("re-running tests...")) << run.out();
  ASSERT_TRUE(run.read_until("\n  \x1b[32mTests:\x1b[0m")) << run.out();
  const std::string& out = run.out();
  std::string rerun = out.substr(out.find("re-running tests..."));
  EXPECT_NE(rerun.find("  \x1b[31m✗\x1b[0m  › changed\n    \x1b[31mExpected 2 to be 3\x1b[0m\n"), std::string::npos) << rerun;
  EXPECT_NE(rerun.find("  \x1b[32m✓\x1b[0m  › also changed\n"), std::string::npos) << rerun;
  EXPECT_NE(rerun.find("  \x1b[31m✗\x1b[0m broken › compares\n"), std::string::npos) << rerun;
  EXPECT_EQ(rerun.find("no tests"), std::string::npos) << rerun;
  EXPECT_EQ(out.find("re-running tests...", out.find("re-running tests...") + 1), std::string::npos) << out;
}

// The JavaScript engine is a module of its own that only commands running
// scripts load; the loader's own trace of the files it opens shows which.
TEST(TestCommand, OnlyCommandsThatRunScriptsLoadTheEngine) {
  Project p(false);
  p.write("src/one.test.js", "it('works', () => { expect(1 + 1).toBe(2); });\n");
  auto traced = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"-u", "VORNEL_WORKER_THREADS", "VORNEL_LOG=", "LD_DEBUG=files", kBinary};
    for (auto& a : args) argv.push_back(a);
    process::RunOptions options;
    options.cwd = p.path;
    auto r = process::run("env", argv, options);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : process::RunOutput{};
  };
  auto loads_engine = [](const process::RunOutput& r) {
    return r.err.find("file=libvornel-js.so") != std::string::npos ||
           r.err.find("file=libmozjs") != std::string::npos;
  };
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"build", "--help"}, {"build"}}) {
    auto r = traced(args);
    EXPECT_FALSE(loads_engine(r)) << args.front() << "\n" << r.err;
  }
  auto test = traced({"test"});
  EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
  EXPECT_NE(test.out.find("1 passed"), std::string::npos) << test.out;
  EXPECT_TRUE(loads_engine(test)) << test.err;
}

}  // namespace
}  // namespace vornel::cli
