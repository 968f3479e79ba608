#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <fstream>

#include <unistd.h>

namespace vornel::process {
namespace {

namespace fs = std::filesystem;

TEST(Process, CapturesOutputAndStatusWithoutAShell) {
  // Arguments reach the program unchanged: no shell splits or expands them.
  auto r = run("sh", {"-c", "printf '%s|' \"$@\"; printf err >&2; exit 3", "sh", "a b", "$HOME", "*", ""});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, "a b|$HOME|*||");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(Process, StandardInputIsClosed) {
  auto r = run("cat", {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto r = run("sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 300000u);
}

// Standard error handed over while the program runs: the program goes on
// only once its first line has been seen by the caller.
TEST(Process, StandardErrorIsHandedOverAsItComes) {
  fs::path flag = fs::temp_directory_path() / fs::path("vornel-stderr-test-" + std::to_string(::getpid()));
  fs::remove(flag);
  std::string seen;
  RunOptions opts;
  opts.time_limit = std::chrono::seconds(10);
  opts.on_error_output = [&](std::string_view chunk) {
    seen.append(chunk);
    if (seen.find("one\n") != std::string::npos) std::ofstream(flag.string()) << "x";
  };
  auto r = run("sh", {"-c", "echo one >&2; while [ ! -e \"$0\" ]; do sleep 0.01; done; echo out; echo two >&2", flag.string()},
               opts);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_FALSE(r->timed_out);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(seen, "one\ntwo\n");
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "") << "handed over, not kept";
  fs::remove(flag);
}

TEST(Process, WorkingDirectoryAndSignals) {
  fs::path dir = fs::temp_directory_path() / fs::path("vornel-process-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto r = run("pwd", {}, RunOptions{.cwd = dir});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, fs::canonical(dir).string() + "\n");
  auto missing = run("pwd", {}, RunOptions{.cwd = dir / "nope"});
  EXPECT_FALSE(missing);
  fs::remove_all(dir);

  auto killed = run("sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->signal, SIGTERM);
  EXPECT_FALSE(killed->success());
}

TEST(Process, ProgramNotFound) {
  auto r = run("vornel-no-such-program", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "program not found: vornel-no-such-program");

  // An explicit search path replaces PATH; empty entries never mean ".".
  auto none = run("sh", {}, RunOptions{.search_path = std::string("")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "program not found: sh");
  auto found = find_program("sh", std::string("::/usr/bin:/bin"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->is_absolute());
  EXPECT_FALSE(find_program("/no/such/dir/sh"));
}

TEST(Process, InputTimeLimitAndOutputCap) {
  // Standard input carries what the command line must not; more than a pipe
  // holds is fed while the output is read.
  std::string big(300000, 'x');
  RunOptions in;
  in.input = big + "\nend";
  auto fed = run("sh", {"-c", "wc -c"}, in);
  ASSERT_TRUE(fed);
  EXPECT_EQ(fed->out, std::to_string(big.size() + 4) + "\n");
  // A program that never reads its input is no problem either.
  in.input = big;
  auto ignored = run("true", {}, in);
  ASSERT_TRUE(ignored);
  EXPECT_TRUE(ignored->success());

  RunOptions limited;
  limited.time_limit = std::chrono::milliseconds(200);
  auto slow = run("sleep", {"30"}, limited);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_FALSE(slow->success());

  RunOptions capped;
  capped.max_output = 1000;
  auto endless = run("yes", {}, capped);
  ASSERT_TRUE(endless);
  EXPECT_TRUE(endless->output_exceeded);
  EXPECT_FALSE(endless->success());
  EXPECT_GT(endless->out.size(), 1000u);
}

TEST(Process, AStartedProgramGetsItsInputLaterAndIsKilledWhenDropped) {
  // The program runs before its input exists: it has written its marker
  // while waiting, and the input given later is all it reads.
  fs::path dir = fs::temp_directory_path() / fs::path("vornel-child-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string marker = (dir / "started").string();
  auto child = start("sh", {"-c", "touch \"$0\"; wc -c; echo err >&2; exit 4", marker});
  ASSERT_TRUE(child) << child.error().chain();
  for (int i = 0; i < 2000 && !fs::exists(marker); ++i) ::usleep(1000);
  EXPECT_TRUE(fs::exists(marker));
  std::string big(200000, 'y');
  auto r = child->finish(big);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->out, std::to_string(big.size()) + "\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_FALSE(child->finish("again"));

  // The time limit counts from finish(), and an empty input is the end of it.
  auto waiting = start("sh", {"-c", "cat; sleep 30"});
  ASSERT_TRUE(waiting);
  RunOptions limited;
  limited.time_limit = std::chrono::milliseconds(200);
  auto slow = waiting->finish("", limited);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);

  // One never finished is killed and waited for when dropped.
  pid_t pid = -1;
  {
    auto dropped = start("sh", {"-c", "echo $$ > \"$0\"; exec sleep 30", (dir / "pid").string()});
    ASSERT_TRUE(dropped);
    std::error_code ec;
    auto written = [&] { return fs::file_size(dir / "pid", ec) > 0 && !ec; };
    for (int i = 0; i < 2000 && !written(); ++i) ::usleep(1000);
    std::ifstream(dir / "pid") >> pid;
  }
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);  // gone, reaped: no such process
  EXPECT_FALSE(start("vornel-no-such-program", {}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vornel::process
