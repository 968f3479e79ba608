// The interactive prompts in a real terminal: tmux runs the program in a
// pane, the test types into it and reads the screen back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/program.hpp"
#include "common/temp_dir.hpp"
#include "platform/process.hpp"

namespace vornel {
namespace {

namespace stdfs = std::filesystem;

// One tmux server on a private socket with one pane running `command` in
// `cwd`; the command's exit status lands in the file "status" of `cwd`.
class Pane {
 public:
  Pane(const stdfs::path& cwd, const std::string& args) : cwd_(cwd), socket_((cwd / ".tmux-sock").string()) {
    std::string command = "env NO_COLOR=1 VORNEL_LOG= " + kBinary + " " + args + "; echo $? > status";
    // The pane stays after the command ends, so its last screen can be read.
    std::ofstream(cwd / ".tmux.conf") << "set -g remain-on-exit on\n";
    ok_ = tmux({"new-session", "-d", "-x", "120", "-y", "50", "-c", cwd.string(), command});
  }
  ~Pane() { tmux({"kill-server"}); }
  bool ok() const { return ok_; }

  bool keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"send-keys", "-t", "0"});
    return tmux(keys);
  }
  bool type(const std::string& text) { return tmux({"send-keys", "-t", "0", "-l", text}); }

  std::string screen() {
    auto r = process::run("tmux", {"-S", socket_, "capture-pane", "-p", "-t", "0"});
    return r && r->success() ? r->out : std::string();
  }
  // Polls the screen until it holds `text` (at most 10 seconds).
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      if (stdfs::exists(cwd_ / "status")) return screen().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The exit status once the command has ended (at most 10 seconds), else -1.
  int status() {
    for (int i = 0; i < 1000; ++i) {
      std::string s = slurp(cwd_ / "status");
      if (!s.empty() && s.back() == '\n') return std::stoi(s);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  bool tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_, "-f", (cwd_ / ".tmux.conf").string()});
    auto r = process::run("tmux", args);
    return r && r->success();
  }

  stdfs::path cwd_;
  std::string socket_;
  bool ok_ = false;
};

bool have_tmux() { return process::find_program("tmux").has_value(); }

TEST(Wizard, ArrowsFilterAndEnterCreateTheProject) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir dir;
  Pane pane(dir.path(), "create");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.wait_for("Project name (my-app)")) << pane.screen();
  pane.type("shop");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("❯ React")) << pane.screen();
  pane.keys({"Down", "Down"});
  ASSERT_TRUE(pane.wait_for("❯ Svelte")) << pane.screen();
  pane.keys({"Up", "Up", "Up"});  // wraps around to the last row
  ASSERT_TRUE(pane.wait_for("❯ Vanilla (no framework)")) << pane.screen();
  pane.type("ta");  // only "TanStack Router (React adapter)" holds "ta"
  ASSERT_TRUE(pane.wait_for("❯ TanStack Router (React adapter)")) << pane.screen();
  EXPECT_EQ(pane.screen().find("Vanilla"), std::string::npos) << pane.screen();
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Use TypeScript?")) << pane.screen();
  pane.type("maybe");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Invalid answer, try typing 'y' for yes or 'n' for no")) << pane.screen();
  pane.type("n");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("❯ None (plain CSS)")) << pane.screen();
  pane.keys({"Down", "Enter"});
  ASSERT_TRUE(pane.wait_for("❯ npm")) << pane.screen();
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("Proceed?")) << pane.screen();
  const std::string summary = pane.screen();
  EXPECT_NE(summary.find("Name:       shop"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Framework:  tanstack"), std::string::npos) << summary;
  EXPECT_NE(summary.find("TypeScript: no"), std::string::npos) << summary;
  pane.keys({"Enter"});
  EXPECT_EQ(pane.status(), 0);
  EXPECT_NE(slurp(dir.path() / "shop/vornel.config.ts").find("framework: 'react'"), std::string::npos);
  EXPECT_NE(slurp(dir.path() / "shop/index.html").find("<title>shop</title>"), std::string::npos);
}

TEST(Wizard, CtrlCAtASelectEndsWithoutWriting) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir dir;
  Pane pane(dir.path(), "create");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.wait_for("Project name")) << pane.screen();
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.wait_for("❯ React")) << pane.screen();
  pane.keys({"C-c"});
  EXPECT_EQ(pane.status(), 1);
  EXPECT_TRUE(pane.wait_for("Error: prompt cancelled")) << pane.screen();
  EXPECT_FALSE(stdfs::exists(dir.path() / "my-app"));
}

TEST(Wizard, InitCancelledOrEndOfInputWritesNothing) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  for (std::string key : {"C-c", "Escape", "C-d"}) {
    testing::TempDir dir;
    dir.write("package.json", R"({"dependencies": {"react": "18"}})");
    Pane pane(dir.path(), "init");
    ASSERT_TRUE(pane.ok());
    ASSERT_TRUE(pane.wait_for("Proceed with these settings? (Y/n)")) << pane.screen();
    pane.keys({key});
    EXPECT_EQ(pane.status(), 0) << key;
    EXPECT_TRUE(pane.wait_for("Cancelled.")) << key << "\n" << pane.screen();
    EXPECT_FALSE(stdfs::exists(dir.path() / "vornel.config.ts")) << key;
    EXPECT_EQ(slurp(dir.path() / "package.json"), R"({"dependencies": {"react": "18"}})") << key;
  }
}

// Without --shell, completions asks with the select prompt of create: the
// arrow keys move, typing filters, Enter takes the row under the cursor.
TEST(Wizard, CompletionsAskForTheShellOnATerminal) {
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  testing::TempDir dir;
  Pane pane(dir.path(), "completions > script.txt");
  ASSERT_TRUE(pane.ok());
  ASSERT_TRUE(pane.wait_for("❯ bash")) << pane.screen();
  const std::string first = pane.screen();
  EXPECT_NE(first.find("Select shell"), std::string::npos) << first;
  EXPECT_NE(first.find("↑↓ to move, enter to select, type to filter"), std::string::npos) << first;
  for (const char* shell : {"zsh", "fish", "powershell", "elvish"}) EXPECT_NE(first.find(shell), std::string::npos) << first;
  pane.keys({"Down"});
  ASSERT_TRUE(pane.wait_for("❯ zsh")) << pane.screen();
  pane.type("fi");  // only fish holds "fi"
  ASSERT_TRUE(pane.wait_for("❯ fish")) << pane.screen();
  EXPECT_EQ(pane.screen().find("zsh"), std::string::npos) << pane.screen();
  pane.keys({"Enter"});
  EXPECT_EQ(pane.status(), 0);
  EXPECT_TRUE(pane.wait_for("generating fish completions")) << pane.screen();
  EXPECT_NE(slurp(dir.path() / "script.txt").find("complete -c vornel"), std::string::npos);
}

}  // namespace
}  // namespace vornel
