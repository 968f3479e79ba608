// The program as a user runs it: exit statuses and which stream gets what.
#include <gtest/gtest.h>

#include "common/program.hpp"
#include "platform/process.hpp"

namespace vornel {
namespace {

// Starts the real binary through `env` and checks the exit status and both output streams for
// version, help, bad arguments, a failing command and log output. Every test goes through run(),
// which first unsets two variables so the caller's shell cannot change the result, then applies
// the test's own assignments. If the process cannot be run, the helper records a failure and
// returns a default RunOutput, so the test still reaches its own checks.
process::RunOutput run(std::vector<std::string> args, std::vector<std::string> env = {}) {
  // `env` sets variables for the one run without touching ours.
  std::vector<std::string> argv = {"-u", "VORNEL_WORKER_THREADS", "-u", "VORNEL_LOG"};
  // env takes options, then NAME=value pairs, then the command; an assignment placed after kBinary
  // would reach the program as an argument.
  for (auto& e : env) argv.push_back(e);
  argv.push_back(kBinary);
  for (auto& a : args) argv.push_back(a);
  auto r = process::run("env", argv);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : process::RunOutput{};
}

TEST(Program, VersionAndHelp) {
  auto v = run({"--version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out, "vornel 0.1.2\n");
  EXPECT_EQ(v.err, "");

  auto none = run({});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("Usage: vornel [OPTIONS] <COMMAND>"), std::string::npos);

  auto help = run({"help", "build"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Create a production build\n")) << help.out;

  auto bad = run({"build", "--nope"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("error: unexpected argument '--nope' found\n")) << bad.err;
}

TEST(Program, CommandErrorGoesThroughTheErrorReport) {
  auto r = run({"--root", "/nonexistent-vornel-root", "dashboard"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: The project root /nonexistent-vornel-root does not exist\n");
}

TEST(Program, WorkerCountVariable) {
  EXPECT_EQ(run({"--version"}, {"VORNEL_WORKER_THREADS=+3"}).exit_code, 0);
  // Each of these must stop the program even for --version, before anything is written to standard
  // output.
  for (const char* bad : {"VORNEL_WORKER_THREADS=0", "VORNEL_WORKER_THREADS=-2", "VORNEL_WORKER_THREADS=8 ",
                          "VORNEL_WORKER_THREADS=", "VORNEL_WORKER_THREADS=many"}) {
    auto r = run({"--version"}, {bad});
    EXPECT_NE(r.exit_code, 0) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_NE(r.err.find("VORNEL_WORKER_THREADS"), std::string::npos) << bad;
    // Exactly one newline: the complaint is a single line, with no usage text after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(Program, LogLinesGoToStandardOutput) {
  auto r = run({"--root", "/nonexistent-vornel-root", "dashboard"}, {"VORNEL_LOG=vornel=debug", "NO_COLOR=1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find(" DEBUG vornel: command dashboard\n"), std::string::npos) << r.out;
  auto quiet = run({"--root", "/nonexistent-vornel-root", "dashboard"}, {"VORNEL_LOG=", "NO_COLOR=1"});
  EXPECT_EQ(quiet.out, "");
}

}  // namespace
}  // namespace vornel
